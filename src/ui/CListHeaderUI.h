#pragma once

#include "ui/CHorizontalLayoutUI.h"

namespace ui {

// The row of column headers above a list; when its columns change, the
// list's rows are drawn again at the new widths.
class CListHeaderUI : public CHorizontalLayoutUI {
    Q_OBJECT

public:
    CListHeaderUI() { SetFixedHeight(24); }
    std::string GetClass() const override { return "ListHeaderUI"; }

protected:
    void LayoutChildren() override;
};

}  // namespace ui
