#pragma once

#include "ui/CLabelUI.h"

namespace ui {

// A control that reports "click" when the left button is pressed and
// released over it. Images and colours for the normal, hot (mouse over),
// pushed and disabled looks.
class CButtonUI : public CLabelUI {
    Q_OBJECT

public:
    CButtonUI();
    std::string GetClass() const override { return "ButtonUI"; }

    void SetNormalImage(std::string_view image);
    void SetHotImage(std::string_view image);
    void SetPushedImage(std::string_view image);
    void SetDisabledImage(std::string_view image);
    void SetAttribute(std::string_view name, std::string_view value) override;

    bool IsHot() const { return m_hot; }
    bool IsPushed() const { return m_pushed; }

    // What a click does: report it. Options also change their state.
    virtual void Activate(QPoint ptMouse);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void PaintBkColor(QPainter& painter) override;
    void PaintStatusImage(QPainter& painter) override;

    std::string m_normalImage, m_hotImage, m_pushedImage, m_disabledImage;
    QColor m_hotBkColor, m_pushedBkColor, m_hotTextColor;
    bool m_hot = false;
    bool m_pushed = false;
};

}  // namespace ui
