#pragma once

// Basic types, message numbers and the small interfaces of the window
// toolkit. Message numbers are the desktop message numbers the program's
// windows were written against; the program's own messages (WM_USER and up)
// keep their values too.

#include <QPoint>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/RichText.h"

namespace ui {

using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;

// Window styles that change how a window is made (others are accepted and
// have no effect here).
constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008u;
constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080u;

// Results of a modal run.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

class CControlUI;

// A notification from a control to the window's notifiers.
struct TNotifyUI {
    std::string sType;  // "windowinit", "click", "selectchanged", "itemclick", "itemactivate", ...
    CControlUI* pSender = nullptr;
    QPoint ptMouse;  // in the window's client coordinates, where a mouse caused it
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// An event that the toolkit hands to a control's DoEvent.
enum EventType {
    UIEVENT_TIMER = 1,
    UIEVENT_SCROLLWHEEL = 2,
};

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    QPoint ptMouse;
    WPARAM wParam = 0;   // timer id
    int wheelDelta = 0;  // wheel: positive up, in notches times 120
    bool handled = false;
};

}  // namespace ui

// The interfaces, for the files that take them all with the basic types.
#include "ui/IDialogBuilderCallback.h"
#include "ui/IListCallbackUI.h"
#include "ui/IMessageFilterUI.h"
#include "ui/INotifyUI.h"
