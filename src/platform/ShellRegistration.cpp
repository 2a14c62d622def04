/*
 * Keeps registry-style entries in the RegistryFile and mirrors them to the desktop. Each public
 * function opens the store at its default path and writes the entry. For the namespace folder,
 * ApplyBookmark then derives the file manager bookmark from the stored state. For the Run value,
 * the autostart entry is written or removed.
 */
#include "ShellRegistration.h"

#include "DesktopEntries.h"
#include "RegistryFile.h"

namespace platform {

namespace {

// Brings the bookmark in line with the stored entries.
bool ApplyBookmark(RegistryFile& reg) {
    // The bookmark exists only while the key exists and holds a non-empty target. The target lives
    // under a separate key, so it survives unregistering, and registering again restores the
    // bookmark.
    if (!reg.KeyExists(NamespaceKey())) return FileManagerBookmark::Remove();
    std::string target = reg.GetValue(NamespaceTargetKey(), kTargetValue).value_or(std::string());
    if (target.empty()) return FileManagerBookmark::Remove();
    return FileManagerBookmark::Set(target);
}

}  // namespace

std::string NamespaceKey() {
    return std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\") +
           kNamespaceFolderClsid;
}

std::string NamespaceTargetKey() {
    return std::string("Software\\Classes\\CLSID\\") + kNamespaceFolderClsid + "\\Instance\\InitPropertyBag";
}

bool RegisterNamespaceFolder() {
    RegistryFile reg;
    // CreateKey succeeds for an existing key. Because of the &&, the bookmark is left untouched
    // when the key cannot be written.
    return reg.CreateKey(NamespaceKey()) && ApplyBookmark(reg);
}

bool UnregisterNamespaceFolder() {
    RegistryFile reg;
    // Both steps run before their results are combined, so the bookmark is removed even when the
    // key was missing.
    bool deleted = reg.DeleteKey(NamespaceKey());
    bool removed = FileManagerBookmark::Remove();
    return deleted && removed;
}

bool SetNamespaceTarget(const std::string& syncFolder) {
    RegistryFile reg;
    // An empty sync folder stores an empty target, which makes ApplyBookmark remove the bookmark.
    return reg.SetValue(NamespaceTargetKey(), kTargetValue, syncFolder) && ApplyBookmark(reg);
}

bool SetAutoStart(const std::string& programPath, bool on) {
    RegistryFile reg;
    // The desktop entry is changed only after the Run value has been stored.
    if (!reg.SetValue(kRunKey, kRunValue, on ? programPath : std::string())) return false;
    return on ? AutostartEntry::Write(programPath) : AutostartEntry::Remove();
}

}  // namespace platform
