#pragma once

#include <string_view>

#include "ui/UiDefs.h"

namespace ui {

// Makes the controls of classes the toolkit does not know, by the element
// name of the description file (compared exactly); null for none.
class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(std::string_view className) = 0;
};

}  // namespace ui
