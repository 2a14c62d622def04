#pragma once

#include "ui/RichText.h"
#include "ui/UiDefs.h"

namespace ui {

// Answers the text of each cell of a list whose rows take their texts from
// the window. The text is rich: a name put into it with AppendPlain is shown
// exactly as typed.
class IListCallbackUI {
public:
    virtual ~IListCallbackUI() = default;
    virtual RichText GetItemText(CControlUI* pList, int iItem, int iSubItem) = 0;
};

}  // namespace ui
