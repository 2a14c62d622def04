#pragma once

#include <cstddef>
#include <string>

// Readers and writers of the machine-wide keys of site.ini. Each takes the
// path of site.ini (GetSiteIniPath()) first and reads or writes the file at
// the moment of the call; nothing is cached. A missing file or key reads as
// its default (empty, or 0); failed writes are ignored.

// Section and key names of site.ini, for the windows that read or write a
// key directly with the profile functions.
namespace siteini {
inline constexpr const char* kSystem = "system";
inline constexpr const char* kWebIp = "web_ip";
inline constexpr const char* kIpServer = "ip_server";
inline constexpr const char* kUpdateServer = "update_server";
inline constexpr const char* kHttps = "https";
inline constexpr const char* kLogout = "logout";
inline constexpr const char* kSetFolderRestart = "set_folder_restart";
inline constexpr const char* kLanguage = "language";
inline constexpr const char* kOutputDebugInfo = "outputDebugInfo";
inline constexpr const char* kOnsite = "onsite";
inline constexpr const char* kAutostart = "autostart";
inline constexpr const char* kAutoStartKey = "auto_start";
inline constexpr const char* kVer = "VER";
inline constexpr const char* kVerKey = "ver";
// The account section of the last login; every account also has a section
// named after its user name.
inline constexpr const char* kCurrent = "current";
}  // namespace siteini

// [system] web_ip as stored.
std::string ReadWebIpRaw(const std::string& iniPath);
// [system] web_ip without surrounding white space, ending in "/" when not
// empty, in its HTTPS form when the HTTPS switch is on.
std::string ReadWebIp(const std::string& iniPath);
// [system] ip_server without surrounding white space, in its HTTPS form when
// the HTTPS switch is on.
std::string ReadIpServer(const std::string& iniPath);
// [VER] ver.
std::string ReadVersionText(const std::string& iniPath);
// [system] logout ("1" after a log-out).
std::string ReadLogoutFlag(const std::string& iniPath);
// [system] set_folder_restart ("1" when the sync folder changed).
std::string ReadSetFolderRestart(const std::string& iniPath);
// 1 when [autostart] auto_start holds a number other than 0, else 0.
int ReadAutoStart(const std::string& iniPath);
// Whether [system] https is exactly "1".
bool IsHttpsEnabled(const std::string& iniPath);

// [system] web_ip := "http://" + value.
void WriteWebIp(const std::string& iniPath, const std::string& value);
// [system] ip_server := "http://" + value + "/uspace".
void WriteIpServer(const std::string& iniPath, const std::string& value);
// [system] update_server := "http://" + value + "/uspace".
void WriteUpdateServer(const std::string& iniPath, const std::string& value);
// [section] cache_dir := value; 1 when written and read back as it was
// given, else 0 (a value site.ini cannot hold is not written).
int WriteCacheDir(const std::string& iniPath, const std::string& section, const std::string& value);

// The longest sync-folder path, in bytes, that cache_dir holds: a Linux path
// may run to PATH_MAX - 1 bytes, so cache_dir is read with that much room
// instead of the 259 characters of the other keys.
inline constexpr std::size_t kCacheDirMaxBytes = 4095;

// [section] cache_dir, with room for kCacheDirMaxBytes.
std::string ReadCacheDir(const std::string& iniPath, const std::string& section);

// Whether site.ini stores `path` as cache_dir and reads it back byte for
// byte: no line break or NUL (a line break ends the value), no blank or tab
// at either end (trimmed on reading), not wrapped in a pair of quotes
// (removed on reading), at most kCacheDirMaxBytes bytes. Any other path
// would be read back as another folder, so it is never used as the sync
// folder.
bool SiteIniHoldsCacheDir(const std::string& path);

// Reads one key of site.ini the way every reader here does: empty default,
// at most 259 characters.
std::string ReadSiteString(const std::string& iniPath, const std::string& section, const std::string& key);
