/*
 * Lays out the header's columns, then has a CListUI parent repaint its rows at the new column
 * widths.
 */
#include "CListHeaderUI.h"

#include "ui/CListUI.h"

namespace ui {

void CListHeaderUI::LayoutChildren() {
    CHorizontalLayoutUI::LayoutChildren();
    if (auto* list = dynamic_cast<CListUI*>(GetParent())) list->RedrawRows();
}

}  // namespace ui
