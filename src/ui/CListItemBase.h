#pragma once

#include <QRect>

class QMouseEvent;
class QPainter;

namespace ui {

class CControlUI;
class CListUI;

// What every row of a list shares, whatever control it is: its owner list,
// its index there, its selected and hot states, and how a press, a double
// click and its background are handled.
class CListItemBase {
public:
    virtual ~CListItemBase() = default;

    int GetIndex() const { return m_index; }
    void SetIndex(int index) { m_index = index; }
    CListUI* GetOwner() const { return m_owner; }
    void SetOwner(CListUI* owner) { m_owner = owner; }
    bool IsSelected() const { return m_selected; }
    void SetSelectedState(bool selected);

protected:
    // Selects the row and reports "itemclick" (left button) from it.
    void HandlePress(QMouseEvent* event);
    // Reports "itemactivate".
    void HandleDoubleClick(QMouseEvent* event);
    void SetHot(bool hot);
    void PaintItemBackground(QPainter& painter, const QRect& rect) const;

    virtual CControlUI* Self() = 0;

    int m_index = -1;
    CListUI* m_owner = nullptr;
    bool m_selected = false;
    bool m_hot = false;
};

}  // namespace ui
