#pragma once

#include <functional>
#include <string>

class QWidget;

// Lets the user choose a local folder on a fixed disk outside the product's
// hidden data folder (".Fenwix"). Runs modally on the window thread (called
// from another thread, it runs there while the caller waits).
class FolderPicker {
public:
    // Whether a folder lies on a local, fixed file system.
    using LocalDiskTest = std::function<bool(const std::string& folder)>;

    explicit FolderPicker(QWidget* owner = nullptr);

    // The folder shown when the dialog opens, when it holds at least one
    // entry whose name does not begin with "."; otherwise the dialog opens
    // at the home folder.
    void SetInitialFolder(const std::string& folder);
    // Runs the dialog with the title; true when a folder was chosen.
    bool Browse(const std::string& title);
    // The chosen folder, without a trailing "/".
    const std::string& GetPath() const { return m_path; }

    // Replaces the local-disk test (the mount table by default).
    void SetLocalDiskTest(LocalDiskTest test) { m_localDisk = std::move(test); }
    // Called with the open dialog before it runs (tests drive it from here).
    void SetShownHook(std::function<void(QWidget* dialog)> hook) { m_shown = std::move(hook); }

    // The OK rule: an absolute path on a local fixed disk, not inside a
    // hidden data folder (".fenwix" in any case).
    static bool IsAcceptable(const std::string& folder, const LocalDiskTest& localDisk);
    // Whether the path lies in or below a folder named ".fenwix" in any case.
    static bool IsInsideDataFolder(const std::string& folder);
    // Whether the folder holds an entry whose name does not begin with ".".
    static bool HoldsVisibleEntry(const std::string& folder);

    // The text group of the browse dialog in the localization table.
    static constexpr int kDialogId = 50002;

private:
    QWidget* m_owner;
    std::string m_initial;
    std::string m_path;
    LocalDiskTest m_localDisk;
    std::function<void(QWidget*)> m_shown;
};
