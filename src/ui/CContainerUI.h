#pragma once

#include <vector>

#include "ui/CControlUI.h"

namespace ui {

// A control that holds others. Each child fills the inner area (less the
// inset and the child's padding), or its fixed size at the area's top left;
// floating children sit at their own position.
class CContainerUI : public CControlUI {
    Q_OBJECT

public:
    CContainerUI() = default;
    ~CContainerUI() override;

    std::string GetClass() const override { return "ContainerUI"; }

    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    virtual bool Remove(CControlUI* control);
    virtual bool RemoveAt(int index);
    virtual void RemoveAll();

    CControlUI* GetItemAt(int index) const;
    int GetItemIndex(CControlUI* control) const;
    int GetCount() const { return static_cast<int>(m_items.size()); }

    // Whether removed children are deleted (later, once their events are
    // over); otherwise they go back to the caller.
    void SetAutoDestroy(bool autoDestroy) { m_autoDestroy = autoDestroy; }
    void SetInset(const QMargins& inset);
    void SetChildPadding(int padding);

    void SetManager(CPaintManagerUI* manager) override;
    CControlUI* FindSubControl(std::string_view name) override;
    void SetAttribute(std::string_view name, std::string_view value) override;

    // Lays the children out again.
    void NeedUpdate() { LayoutChildren(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    virtual void LayoutChildren();
    // The widget the children live in (a list keeps its rows in a scrolled body).
    virtual QWidget* ItemParent() { return this; }
    QRect InnerRect() const { return rect().marginsRemoved(m_inset); }
    void PlaceFloat(CControlUI* child);
    void Release(CControlUI* control);

    std::vector<CControlUI*> m_items;
    QMargins m_inset;
    int m_childPadding = 0;
    bool m_autoDestroy = true;
};

}  // namespace ui
