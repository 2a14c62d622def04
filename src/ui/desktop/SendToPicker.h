#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/FileOperation.h"

class QWidget;

// The send-to picker: shows the sync folder's tree, lets the user choose a
// target folder in it and "复制" (copy, the default each time) or "移动"
// (move), then copies or moves the sent items there. Nothing is replaced:
// a taken name gets a free one, a folder never goes into itself, a move
// across file systems deletes the source only after a whole copy, and the
// items that failed are named in one message box.
class SendToPicker {
public:
    // `items`: the sent paths with "|" between them.
    SendToPicker(QWidget* owner, std::string syncFolder, std::string items);

    // Runs the dialog modally on the window thread and, when a folder was
    // chosen, the file operation (off the window thread, which keeps
    // drawing meanwhile). True when a folder was chosen.
    bool Run();

    // The outcome of the last file operation.
    const platform::FileOperation::Report& LastReport() const { return m_report; }

    // Called with the open dialog before it runs (tests drive it from here).
    void SetShownHook(std::function<void(QWidget* dialog)> hook) { m_shown = std::move(hook); }

    // The items of a "|"-separated text, empty parts left out.
    static std::vector<std::string> SplitItems(const std::string& text);
    // The OK rule: the sync folder or a folder below it, not inside the
    // hidden data folder.
    static bool IsAcceptableTarget(const std::string& folder, const std::string& syncFolder);
    // The message that names the failed items (empty when none failed).
    static std::string FailureMessage(const platform::FileOperation::Report& report);

    static constexpr int kCopyButtonId = 1002;
    static constexpr int kMoveButtonId = 1003;

private:
    QWidget* m_owner;
    std::string m_syncFolder;
    std::string m_items;
    platform::FileOperation::Report m_report;
    std::function<void(QWidget*)> m_shown;
};
