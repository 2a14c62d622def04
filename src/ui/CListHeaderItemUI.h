#pragma once

#include "ui/CLabelUI.h"

namespace ui {

// One column header of a list; its width is the column's width.
class CListHeaderItemUI : public CLabelUI {
    Q_OBJECT

public:
    CListHeaderItemUI() { m_textPadding = QMargins(2, 0, 2, 0); }
    std::string GetClass() const override { return "ListHeaderItemUI"; }
};

}  // namespace ui
