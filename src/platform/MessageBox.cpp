/*
 * Keeps the process's message box host in an atomic pointer and sends every box through it.
 * Without a host, a box is only traced and then answered as if it had been closed.
 */
#include "MessageBox.h"

#include <atomic>

#include "Trace.h"

namespace platform {

namespace {
std::atomic<MessageBoxHost*> g_host{nullptr};
}

void SetMessageBoxHost(MessageBoxHost* host) { g_host.store(host); }

MessageBoxHost* GetMessageBoxHost() { return g_host.load(); }

int ClosedAnswer(unsigned style) {
    // Only the low button bits decide the answer. For example, kOkCancel | kIconWarning (0x31)
    // masks to 0x1 and answers kIdCancel. Button codes not listed answer kIdOk.
    switch (style & MessageBoxHost::kButtonMask) {
    case MessageBoxHost::kOkCancel:
    case MessageBoxHost::kYesNoCancel:
    case MessageBoxHost::kRetryCancel: return MessageBoxHost::kIdCancel;
    case MessageBoxHost::kYesNo: return MessageBoxHost::kIdNo;
    default: return MessageBoxHost::kIdOk;
    }
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style) {
    return ShowMessageBox(0, text, caption, style);
}

int ShowMessageBox(WindowId owner, const std::string& text, const std::string& caption, unsigned style) {
    if (MessageBoxHost* host = g_host.load()) return host->ShowOwned(owner, text, caption, style);
    Trace("message box without a host: " + caption + ": " + text + "\n");
    return ClosedAnswer(style);
}

}  // namespace platform
