#pragma once

#include "ui/CButtonUI.h"

namespace ui {

// A button with a selected state: a tab or radio choice when it belongs to a
// group (selecting one unselects the others of the window's group), a check
// box otherwise. A click reports "click" first, with the state as it was,
// then the new state and "selectchanged".
class COptionUI : public CButtonUI {
    Q_OBJECT

public:
    std::string GetClass() const override { return "OptionUI"; }

    bool IsSelected() const { return m_selected; }
    // Changes the state; reports "selectchanged" when it changed and notify.
    void Selected(bool selected, bool notify = true);

    const std::string& GetGroup() const { return m_group; }
    void SetGroup(std::string_view group) { m_group = std::string(group); }
    void SetSelectedImage(std::string_view image);

    void SetAttribute(std::string_view name, std::string_view value) override;
    void Activate(QPoint ptMouse) override;

protected:
    void PaintBkColor(QPainter& painter) override;
    void PaintStatusImage(QPainter& painter) override;
    void PaintText(QPainter& painter) override;

private:
    bool m_selected = false;
    std::string m_group;
    std::string m_selectedImage, m_selectedHotImage;
    QColor m_selectedBkColor, m_selectedTextColor;
    std::string m_box;  // "check" or "radio": draw the indicator before the text
};

}  // namespace ui
