#pragma once

#include <string>
#include <string_view>

#include "ui/CControlUI.h"

namespace ui {

// A text on one line (or wrapped with wordwrap="true").
//
// With elide="left" a plain text that is too wide for the label loses its
// beginning instead of its end: it is shown as "…" and as much of its end
// as fits, so the last part of a path stays in view.
class CLabelUI : public CControlUI {
    Q_OBJECT

public:
    CLabelUI() = default;
    std::string GetClass() const override { return "LabelUI"; }

    void SetAttribute(std::string_view name, std::string_view value) override;
    void SetElideLeft(bool on);
    bool IsElideLeft() const { return m_elideLeft; }

    // The text as the label shows it at its present width.
    std::string ShownText() const;

protected:
    void PaintText(QPainter& painter) override;

private:
    bool m_elideLeft = false;
};

}  // namespace ui
