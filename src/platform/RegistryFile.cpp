#include "RegistryFile.h"

#include "IniFile.h"
#include "PathWithin.h"
#include "ProgramFolders.h"

namespace platform {

namespace {

constexpr const char* kKeyMarker = "@";
// A default that no stored value can equal (values are single lines).
constexpr const char* kMissing = "\n";
constexpr std::size_t kLongValue = 1 << 16;

}  // namespace

std::string RegistryFile::DefaultPath() { return DataFolder() + "/config/registry.ini"; }

RegistryFile::RegistryFile(std::string path) : m_path(std::move(path)) {}

bool RegistryFile::CreateKey(const std::string& key) {
    if (KeyExists(key)) return true;
    EnsureFolder(ParentFolder(m_path));
    return WriteProfileString(key, kKeyMarker, "", m_path);
}

bool RegistryFile::KeyExists(const std::string& key) const {
    return GetProfileString(key, kKeyMarker, kMissing, m_path, kLongValue) != kMissing;
}

bool RegistryFile::DeleteKey(const std::string& key) {
    if (!KeyExists(key)) return false;
    return DeleteProfileSection(key, m_path);
}

bool RegistryFile::SetValue(const std::string& key, const std::string& name, const std::string& value) {
    if (!CreateKey(key)) return false;
    // Quoted, so that blanks at either end and quotes of the value itself
    // survive the reader's trimming and quote removal.
    return WriteProfileString(key, name, "\"" + value + "\"", m_path);
}

std::optional<std::string> RegistryFile::GetValue(const std::string& key, const std::string& name) const {
    std::string v = GetProfileString(key, name, kMissing, m_path, kLongValue);
    if (v == kMissing) return std::nullopt;
    return v;
}

}  // namespace platform
