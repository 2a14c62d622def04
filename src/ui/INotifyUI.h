/*
 * Interface whose Notify receives a TNotifyUI message by non-const reference.
 */
#pragma once

#include "ui/UiDefs.h"

namespace ui {

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

}  // namespace ui
