/*
 * Stacks the visible, non-floating children from the top of the inner rect. The first pass adds up
 * the fixed heights and paddings. The second pass places each child, giving children without a
 * fixed height equal shares of what remains. Floating children are placed on their own.
 */
#include "CVerticalLayoutUI.h"

#include <algorithm>

namespace ui {

void CVerticalLayoutUI::LayoutChildren() {
    QRect inner = InnerRect();
    int fixed = 0, autos = 0, shown = 0;
    for (auto* c : m_items) {
        if (!c->IsVisible() || c->IsFloat()) continue;
        ++shown;
        fixed += c->GetPadding().top() + c->GetPadding().bottom();
        if (c->GetFixedHeight()) fixed += c->GetFixedHeight();
        else ++autos;
    }
    // The gap m_childPadding lies only between shown children: n children give n-1 gaps.
    if (shown > 1) fixed += m_childPadding * (shown - 1);
    // When fixed content overflows, auto-height children get 0 rather than a negative height.
    int rest = std::max(0, inner.height() - fixed);
    int y = inner.top();
    int autoIndex = 0;
    for (auto* c : m_items) {
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) {
            PlaceFloat(c);
            continue;
        }
        QMargins p = c->GetPadding();
        int h = c->GetFixedHeight();
        if (!h) {
            ++autoIndex;
            // The last auto child takes the rounding remainder. Example: rest 100 with 3 autos
            // gives 33, 33, 34.
            h = autoIndex == autos ? rest - (rest / autos) * (autos - 1) : rest / autos;
        }
        int w = c->GetFixedWidth() ? c->GetFixedWidth() : inner.width() - p.left() - p.right();
        c->setGeometry(inner.left() + p.left(), y + p.top(), std::max(0, w), std::max(0, h));
        y += p.top() + h + p.bottom() + m_childPadding;
    }
}

}  // namespace ui
