/*
 * Places a horizontal container's children in one row inside its inner rectangle.
 */
#include "CHorizontalLayoutUI.h"

#include <algorithm>

namespace ui {

// The first pass sums the room taken by visible, non-floating children: fixed widths, left and
// right padding, and the child padding between them. It also counts the children without a fixed
// width. The second pass places the children from left to right, and floating children take no
// room.
void CHorizontalLayoutUI::LayoutChildren() {
    QRect inner = InnerRect();
    int fixed = 0, autos = 0, shown = 0;
    for (auto* c : m_items) {
        if (!c->IsVisible() || c->IsFloat()) continue;
        ++shown;
        fixed += c->GetPadding().left() + c->GetPadding().right();
        if (c->GetFixedWidth()) fixed += c->GetFixedWidth();
        else ++autos;
    }
    if (shown > 1) fixed += m_childPadding * (shown - 1);
    int rest = std::max(0, inner.width() - fixed);
    int x = inner.left();
    int autoIndex = 0;
    for (auto* c : m_items) {
        if (!c->IsVisible()) continue;
        if (c->IsFloat()) {
            PlaceFloat(c);
            continue;
        }
        QMargins p = c->GetPadding();
        int w = c->GetFixedWidth();
        if (!w) {
            ++autoIndex;
            // The last auto-width child takes the remainder of the division: 100 pixels shared by
            // 3 children gives 33, 33 and 34.
            w = autoIndex == autos ? rest - (rest / autos) * (autos - 1) : rest / autos;
        }
        int availH = inner.height() - p.top() - p.bottom();
        int h = c->GetFixedHeight() ? c->GetFixedHeight() : availH;
        // A child lower than the row is centred in it.
        int y = inner.top() + p.top() + (c->GetFixedHeight() ? std::max(0, (availH - h) / 2) : 0);
        c->setGeometry(x + p.left(), y, std::max(0, w), std::max(0, h));
        x += p.left() + w + p.right() + m_childPadding;
    }
}

}  // namespace ui
