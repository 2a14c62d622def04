#pragma once

#include <string>

#include "platform/WindowMessage.h"

namespace platform {

// Message boxes with the button and icon codes of the system the texts were
// written for, behind an interface: the program installs the windowed
// implementation (a QMessageBox, in the window layer); tests install one
// that answers without a display. Texts and captions are shown as given.
class MessageBoxHost {
public:
    // Buttons (low bits of `style`).
    static constexpr unsigned kOk = 0x0;
    static constexpr unsigned kOkCancel = 0x1;
    static constexpr unsigned kYesNoCancel = 0x3;
    static constexpr unsigned kYesNo = 0x4;
    static constexpr unsigned kRetryCancel = 0x5;
    static constexpr unsigned kButtonMask = 0xF;
    // Icons.
    static constexpr unsigned kIconError = 0x10;
    static constexpr unsigned kIconQuestion = 0x20;
    static constexpr unsigned kIconWarning = 0x30;
    static constexpr unsigned kIconInformation = 0x40;
    static constexpr unsigned kIconMask = 0xF0;
    // Answers.
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    static constexpr int kIdRetry = 4;
    static constexpr int kIdYes = 6;
    static constexpr int kIdNo = 7;

    virtual ~MessageBoxHost() = default;
    // Shows the box and returns the button chosen. Any thread may call it;
    // the windowed implementation shows the box on the window thread and
    // waits for the answer.
    virtual int Show(const std::string& text, const std::string& caption, unsigned style) = 0;
    // The same for a box owned by a window of the program (0: none): the
    // windowed implementation keeps the box above its owner.
    virtual int ShowOwned(WindowId owner, const std::string& text, const std::string& caption, unsigned style) {
        (void)owner;
        return Show(text, caption, style);
    }
};

// The process's message box host; none set means every box answers as if
// closed (Cancel where there is one, else No, else OK) without showing.
void SetMessageBoxHost(MessageBoxHost* host);
MessageBoxHost* GetMessageBoxHost();

// Shows a message box through the current host.
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style = MessageBoxHost::kOk);
// Shows a message box owned by the window `owner` through the current host.
int ShowMessageBox(WindowId owner, const std::string& text, const std::string& caption,
                   unsigned style = MessageBoxHost::kOk);

// The answer of a box closed without a choice, for the given buttons.
int ClosedAnswer(unsigned style);

}  // namespace platform
