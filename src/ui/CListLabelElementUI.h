#pragma once

#include "ui/CControlUI.h"
#include "ui/CListItemBase.h"

namespace ui {

// A list row that shows one text across its width.
class CListLabelElementUI : public CControlUI, public CListItemBase {
    Q_OBJECT

public:
    CListLabelElementUI();
    std::string GetClass() const override { return "ListLabelElementUI"; }

protected:
    CControlUI* Self() override { return this; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void PaintBkColor(QPainter& painter) override;
};

}  // namespace ui
