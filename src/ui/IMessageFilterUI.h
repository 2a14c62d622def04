#pragma once

#include "ui/UiDefs.h"

namespace ui {

// Sees a window's messages before the window does (keys among them).
class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

}  // namespace ui
