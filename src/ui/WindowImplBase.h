#pragma once

#include <string>

#include "ui/CPaintManagerUI.h"
#include "ui/CWindowWnd.h"
#include "ui/UiDefs.h"

namespace ui {

// The base of the windows built from a description file: on creation it
// builds the controls of GetSkinFile (in GetSkinFolder below the program's
// folder, or an absolute folder), calls InitWindow, and later reports
// "windowinit" to Notify. Messages first pass the window's message filters
// (MessageHandler among them), then the overridable handlers, then the
// default handling.
class WindowImplBase : public CWindowWnd, public INotifyUI, public IMessageFilterUI, public IDialogBuilderCallback {
public:
    WindowImplBase() = default;
    ~WindowImplBase() override = default;

    virtual std::string GetSkinFolder() = 0;
    virtual std::string GetSkinFile() = 0;
    virtual void InitWindow() {}

    // INotifyUI: "click" goes to OnClick; others are dropped.
    void Notify(TNotifyUI& msg) override;
    virtual void OnClick(TNotifyUI& msg);

    // IMessageFilterUI: sees every message first; nothing by default.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // IDialogBuilderCallback: the program's own control classes; none here.
    CControlUI* CreateControl(std::string_view className) override;

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    CPaintManagerUI& GetPaintManager() { return m_PaintManager; }

protected:
    // Builds the window; -1 when the description cannot be built.
    virtual LRESULT OnCreate();
    virtual LRESULT OnClose(bool& bHandled);
    virtual LRESULT OnDestroy(bool& bHandled);
    virtual LRESULT OnSize(WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnKeyDown(WPARAM wParam, bool& bHandled);
    virtual LRESULT OnKillFocus(bool& bHandled);
    virtual LRESULT OnSysCommand(WPARAM wParam, bool& bHandled);
    // Every other message (the program's own among them).
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

    CPaintManagerUI m_PaintManager;
};

}  // namespace ui
