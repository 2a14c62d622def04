#pragma once

#include "ui/CHorizontalLayoutUI.h"
#include "ui/CListItemBase.h"

namespace ui {

// A list row that holds other controls, laid out side by side.
class CListContainerElementUI : public CHorizontalLayoutUI, public CListItemBase {
    Q_OBJECT

public:
    CListContainerElementUI();
    std::string GetClass() const override { return "ListContainerElementUI"; }

protected:
    CControlUI* Self() override { return this; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void PaintBkColor(QPainter& painter) override;
};

}  // namespace ui
