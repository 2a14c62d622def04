#pragma once

#include "platform/MessageBox.h"

// Message boxes as QMessageBox: the caption as window title, the text as
// plain text (never markup), the buttons and icon of the style. Any thread
// may call Show; the box is shown on the window thread and the caller waits
// for the answer. A box is at least as wide as its title in the title bar,
// and stays above its owner: the window named, else the program's active
// window.
class QtMessageBoxHost : public platform::MessageBoxHost {
public:
    // Room the title bar takes besides the title: the window's icon and
    // its buttons.
    static constexpr int kTitleBarAllowance = 160;

    int Show(const std::string& text, const std::string& caption, unsigned style) override;
    int ShowOwned(platform::WindowId owner, const std::string& text, const std::string& caption,
                  unsigned style) override;
};
