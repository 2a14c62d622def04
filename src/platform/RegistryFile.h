#pragma once

#include <optional>
#include <string>

namespace platform {

// The program's per-user key-value store, in place of the current user's
// registry: an INI file whose sections are key paths ("Software\...") and
// whose entries are the keys' named values. A key that exists without
// values holds the default value "@" (empty), as registry export files
// write it. Writes replace the file atomically.
class RegistryFile {
public:
    // "<data folder>/config/registry.ini".
    static std::string DefaultPath();

    explicit RegistryFile(std::string path = DefaultPath());

    bool CreateKey(const std::string& key);
    bool KeyExists(const std::string& key) const;
    // Removes the key with all its values; false when it did not exist or
    // the file cannot be written.
    bool DeleteKey(const std::string& key);
    // Sets a value, making the key when it is missing.
    bool SetValue(const std::string& key, const std::string& name, const std::string& value);
    std::optional<std::string> GetValue(const std::string& key, const std::string& name) const;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace platform
