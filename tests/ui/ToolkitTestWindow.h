/*
 * Loads the toolkit's test description into a WindowImplBase window and records everything that
 * reaches it, so tests can inspect it afterwards. It keeps notifications with their sender's name,
 * Escape key presses, messages at WM_USER and above along with the thread that handled them, and
 * counts of final-message calls. A click on the control named btOk closes the window with
 * closeCode. The builder callback turns the "Custom" tag into a CustomControl.
 */
#pragma once

// A described window on the toolkit's test description, recording what
// reaches it.

#include <QApplication>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessUntil.h"
#include "ui/CLabelUI.h"
#include "ui/WindowImplBase.h"

namespace tavlo::test {

// A control class the toolkit does not know, made by the window's builder
// callback.
class CustomControl : public ui::CLabelUI {
public:
    std::string GetClass() const override { return "CustomUI"; }
};

struct SeenNotify {
    std::string type;
    ui::CControlUI* sender;
    std::string senderName;
};

struct SeenMessage {
    ui::UINT msg;
    ui::WPARAM wParam;
    ui::LPARAM lParam;
    std::thread::id thread;
};

class ToolkitTestWindow : public ui::WindowImplBase {
public:
    // TAVLO_UI_TEST_SKINS is supplied when the test is compiled.
    static std::string SkinFolder() { return TAVLO_UI_TEST_SKINS; }

    std::string GetWindowClassName() const override { return "ToolkitTestWindow"; }
    std::string GetSkinFolder() override { return SkinFolder(); }
    std::string GetSkinFile() override { return "ToolkitTest.xml"; }

    void InitWindow() override { initialised = true; }

    void Notify(ui::TNotifyUI& msg) override {
        // The sender name is left empty when there is no sender, so a null pSender is never
        // dereferenced.
        notifies.push_back({msg.sType, msg.pSender, msg.pSender ? msg.pSender->GetName() : ""});
        // Closes only on a click from btOk, then still passes every notification on to the base
        // class.
        if (msg.sType == "click" && msg.pSender && msg.pSender->GetName() == "btOk") Close(closeCode);
        WindowImplBase::Notify(msg);
    }

    ui::CControlUI* CreateControl(std::string_view cls) override {
        // Returns null for any other class name.
        if (cls == "Custom") return new CustomControl;
        return nullptr;
    }

    ui::LRESULT MessageHandler(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM, bool& bHandled) override {
        // Escape is counted and marked handled; every other key and message is left unhandled.
        if (uMsg == ui::WM_KEYDOWN && wParam == ui::VK_ESCAPE) {
            escapes++;
            bHandled = true;
        }
        return 0;
    }

    ui::LRESULT HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override {
        if (uMsg >= ui::WM_USER) {
            messages.push_back({uMsg, wParam, lParam, std::this_thread::get_id()});
            // Copies the current message's shared record into kept, so it outlives the message
            // itself.
            if (CurrentMessage() && CurrentMessage()->record) kept = CurrentMessage()->record;
            bHandled = true;
            // The reply is wParam + 1, so a test can tell the handler's result reached the sender:
            // 41 comes back as 42.
            return static_cast<ui::LRESULT>(wParam) + 1;
        }
        bHandled = false;
        return 0;
    }

    void OnFinalMessage(platform::WindowId) override { finalCalls++; }

    std::vector<SeenNotify> notifies;
    std::vector<SeenMessage> messages;
    std::shared_ptr<void> kept;
    bool initialised = false;
    int escapes = 0;
    int finalCalls = 0;
    // The default IDOK can be changed before the window is shown, to test other close codes.
    int closeCode = ui::IDOK;
};

}  // namespace tavlo::test
