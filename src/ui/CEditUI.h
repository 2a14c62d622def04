/*
 * Declares the one-line text box that keeps its text in an embedded QLineEdit rather than in the
 * label's rich text.
 */
#pragma once

#include "ui/CLabelUI.h"

class QLineEdit;

namespace ui {

// A one-line text box.
class CEditUI : public CLabelUI {
    Q_OBJECT

public:
    CEditUI();
    std::string GetClass() const override { return "EditUI"; }

    std::string GetText() const override;
    void SetText(std::string_view plain) override;
    void SetEnabled(bool enabled) override;
    void SetPasswordMode(bool password);
    void SetReadOnly(bool readOnly);
    void SetMaxChar(int count);
    void SetAttribute(std::string_view name, std::string_view value) override;

    QLineEdit* LineEdit() const { return m_edit; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Left empty because the line edit draws the text itself.
    void PaintText(QPainter&) override {}

private:
    QLineEdit* m_edit;
};

}  // namespace ui
