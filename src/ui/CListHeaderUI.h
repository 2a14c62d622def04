#pragma once

#include "ui/CHorizontalLayoutUI.h"

namespace ui {

// The row of column headers above a list.
class CListHeaderUI : public CHorizontalLayoutUI {
    Q_OBJECT

public:
    CListHeaderUI() { SetFixedHeight(24); }
    std::string GetClass() const override { return "ListHeaderUI"; }
};

}  // namespace ui
