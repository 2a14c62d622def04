#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/WindowEndpoint.h"
#include "platform/WindowMessage.h"
#include "ui/UiDefs.h"

class QEventLoop;
class QWidget;

namespace ui {

class CPaintManagerUI;
class WindowHost;

// A window of the program: a desktop window (or a child window inside
// another) that is registered in the process's window registry under its
// class name and title, so other code finds it with FindWindow and sends or
// posts it messages, which HandleMessage receives on the main thread.
//
// Desktop events arrive as the messages the windows were written for:
// WM_CREATE while Create runs, WM_SIZE, WM_KEYDOWN (Escape and Return),
// WM_SETFOCUS and WM_KILLFOCUS when the window gains or loses activation,
// WM_SYSCOMMAND with SC_CLOSE when the desktop asks it to close, WM_CLOSE
// (from Close), WM_DESTROY once, then OnFinalMessage.
class CWindowWnd : public platform::WindowEndpoint {
public:
    CWindowWnd();
    ~CWindowWnd() override;
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    virtual std::string GetWindowClassName() const = 0;

    platform::WindowId GetHWND() const { return m_id; }
    QWidget* GetWidget() const;
    // The window object of a window of this thread, or null.
    static CWindowWnd* FromHWND(platform::WindowId id);

    // Makes the window. parent: the owner (a top-level window stays above
    // it) or, with WS_CHILD, the window it lives in at (x, y). WS_POPUP with
    // WS_EX_TOOLWINDOW makes a pop-up that closes when the user clicks
    // elsewhere; WS_EX_TOPMOST keeps it above other windows; WS_VISIBLE
    // shows it. A size of 0 takes the description's size. Returns the
    // window's id, 0 when it could not be made.
    platform::WindowId Create(platform::WindowId parent, std::string_view title, std::uint32_t style,
                              std::uint32_t exStyle, int x = 0, int y = 0, int cx = 0, int cy = 0);
    // The same with a window built directly on Qt widgets (a dialog made in
    // code) as the owner, or with WS_CHILD as the window it lives in: an
    // owned window stays above its owner (a shown one) and CenterWindow
    // centres it on it. A null owner makes a window without owner.
    platform::WindowId CreateOwned(QWidget* owner, std::string_view title, std::uint32_t style, std::uint32_t exStyle,
                                   int x = 0, int y = 0, int cx = 0, int cy = 0);

    // Shows (raised and active when takeFocus) or hides the window. A
    // top-level window with an owner stays above it on the desktop.
    void ShowWindow(bool show = true, bool takeFocus = true);
    // The owner of a top-level window: the owner given to CreateOwned, else
    // the window of the parent given to Create; null for a child window or
    // a window without owner.
    QWidget* OwnerWidget() const;
    bool IsWindowVisible() const;
    // Shows the window modal and runs a loop until it closes; returns the
    // code given to Close (IDCANCEL when the desktop closed it). With
    // `show` false the window is made modal but stays hidden until it is
    // shown (a run that starts in the notification area).
    int ShowModal(bool show = true);
    // Closes the window later, from the event loop (the caller may be in one
    // of the window's own handlers).
    void Close(int ret = IDOK);
    void CenterWindow();
    void MoveWindow(int x, int y, int cx, int cy);
    void SetIcon(UINT resourceId);
    void SetWindowText(std::string_view title);

    // On the main thread. Other threads find the window's id (FindWindow)
    // and use platform::WindowRegistry's Post and Send with it.
    bool PostMessageW(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessageW(platform::WindowMessage message);
    LRESULT SendMessageW(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Default handling: WM_CLOSE destroys the window; WM_SYSCOMMAND closes
    // (SC_CLOSE), minimises, maximises or restores it.
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The last call for a window, after WM_DESTROY; a window that owns
    // itself deletes itself here.
    virtual void OnFinalMessage(platform::WindowId hWnd);

    // The message being handled (its record among others), or null.
    const platform::WindowMessage* CurrentMessage() const { return m_current; }

    // Whether Create was given a size (else the description's size applies).
    bool SizeGivenAtCreate() const { return m_sizeGiven; }

    // The paint manager that draws the frame (caption, size box, corners).
    void SetFrameManager(CPaintManagerUI* manager) { m_frame = manager; }
    CPaintManagerUI* GetFrameManager() const { return m_frame; }

    // platform::WindowEndpoint
    std::intptr_t DeliverMessage(const platform::WindowMessage& message) override;
    void RunOnOwnerThread(std::function<void()> job) override;

    // Used by the window's widget.
    LRESULT DispatchFromHost(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    void HostDestroyed();

private:
    platform::WindowId Make(QWidget* parentWidget, QWidget* owner, std::string_view title, std::uint32_t style,
                            std::uint32_t exStyle, int x, int y, int cx, int cy);
    void DestroyWindow(int code);
    void ApplyOwner();

    QPointer<WindowHost> m_host;
    QPointer<QWidget> m_owner;  // a plain Qt owner (CreateOwned)
    platform::WindowId m_id = 0;
    const platform::WindowMessage* m_current = nullptr;
    CPaintManagerUI* m_frame = nullptr;
    QEventLoop* m_modalLoop = nullptr;
    int* m_modalResult = nullptr;
    bool m_destroying = false;
    bool m_sizeGiven = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace ui
