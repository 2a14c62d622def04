/*
 * Runs a modal folder chooser whose OK rule needs an absolute path on a local fixed disk outside
 * any hidden data folder. Browse builds the dialog on the window thread with a copy of the
 * local-disk test, chooses its start folder and lets the shown hook act on it. It then checks the
 * returned folder against the same rule before storing it in m_path.
 */
#include "ui/desktop/FolderPicker.h"

#include <dirent.h>

#include <QDir>
#include <QTimer>
#include <algorithm>
#include <cctype>

#include "ui/desktop/FolderBrowseDialog.h"
#include "ui/LanguageTable.h"
#include "ui/MainThreadCall.h"
#include "platform/MountTable.h"

FolderPicker::FolderPicker(QWidget* owner) : m_owner(owner), m_localDisk(platform::IsLocalFixedFolder) {}

void FolderPicker::SetInitialFolder(const std::string& folder) { m_initial = folder; }

bool FolderPicker::IsInsideDataFolder(const std::string& folder) {
    std::string lower = folder;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The added slash lets a path that ends at the data folder itself match too, e.g.
    // "/home/a/.Fenwix" becomes "/home/a/.fenwix/".
    if (lower.empty() || lower.back() != '/') lower += '/';
    return lower.find("/.fenwix/") != std::string::npos;
}

bool FolderPicker::IsAcceptable(const std::string& folder, const LocalDiskTest& localDisk) {
    if (folder.empty() || folder[0] != '/') return false;
    if (IsInsideDataFolder(folder)) return false;
    // An empty test accepts any absolute path outside the data folder.
    return !localDisk || localDisk(folder);
}

bool FolderPicker::HoldsVisibleEntry(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        // Stops at the first name not starting with "."; "." and ".." never count.
        if (e->d_name[0] != '.') {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool FolderPicker::Browse(const std::string& title) {
    bool chosen = false;
    RunOnMainThread([&] {
        LocalDiskTest localDisk = m_localDisk;
        FolderBrowseDialog dialog(m_owner, QString::fromStdString(title),
                                  [localDisk](const std::string& f) { return IsAcceptable(f, localDisk); });
        LanguageTable::instance().TranslateDialog(kDialogId, &dialog);
        if (!m_initial.empty() && HoldsVisibleEntry(m_initial)) dialog.setDirectory(QString::fromStdString(m_initial));
        else dialog.setDirectory(QDir::homePath());
        if (m_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { m_shown(&dialog); });
        if (dialog.exec() != QDialog::Accepted) return;
        std::string folder = dialog.CurrentFolder();
        // Checked again here, so m_path never holds a folder that breaks the rule.
        if (!IsAcceptable(folder, localDisk)) return;
        m_path = folder;
        chosen = true;
    });
    return chosen;
}
