#pragma once

#include <QColor>
#include <vector>

#include "ui/CVerticalLayoutUI.h"

class QScrollArea;

namespace ui {

class CListHeaderUI;

// A list: a header of columns over rows that scroll. Rows are list elements
// (CListLabelElementUI, CListTextElementUI, CListContainerElementUI) or any
// control; Add, AddAt, Remove, GetItemAt and GetCount work on the rows.
// One row at a time is selected by a click ("itemclick" from the row); a
// double click reports "itemactivate".
class CListUI : public CVerticalLayoutUI {
    Q_OBJECT

public:
    struct ItemLook {
        QColor bkColor, hotBkColor, selectedBkColor;
        std::string hotImage, selectedImage;
    };

    CListUI();
    ~CListUI() override;

    std::string GetClass() const override { return "ListUI"; }

    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control) override;
    void RemoveAll() override;

    CListHeaderUI* GetHeader() const { return m_header; }
    // Puts a header in place of the current one (the list owns it).
    void SetHeader(CListHeaderUI* header);
    // The columns' rectangles in row coordinates (from the header items).
    std::vector<QRect> ColumnRects() const;

    int GetCurSel() const { return m_curSel; }
    // Selects a row (-1: none); false for an index out of range.
    bool SelectItem(int index);

    void SetTextCallback(IListCallbackUI* callback) { m_callback = callback; }
    IListCallbackUI* GetTextCallback() const { return m_callback; }

    void SetSelectedItemImage(std::string_view image) { m_look.selectedImage = std::string(image); }
    const ItemLook& GetItemLook() const { return m_look; }

    // Draws every row again (after the columns changed).
    void RedrawRows();

    // Whether rows wider than the list scroll sideways (off: they are cut).
    void SetHorizontalScroll(bool on);
    // The width the rows need (0: the list's width is enough).
    virtual int ContentWidth() const { return 0; }
    // Scrolling in pixels: width sideways, height down.
    QSize GetScrollPos() const;
    QSize GetScrollRange() const;
    void SetScrollPos(QSize pos);

    void SetManager(CPaintManagerUI* manager) override;
    CControlUI* FindSubControl(std::string_view name) override;
    void SetAttribute(std::string_view name, std::string_view value) override;
    void DoEvent(TEventUI& event) override;

protected:
    void LayoutChildren() override;
    QWidget* ItemParent() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Renumber();
    bool m_horizontalScroll = false;

    CListHeaderUI* m_header;
    QScrollArea* m_scroll;
    QWidget* m_body;
    IListCallbackUI* m_callback = nullptr;
    ItemLook m_look;
    int m_curSel = -1;
};

}  // namespace ui
