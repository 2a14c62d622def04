#include "store/SiteConfig.h"

#include <cstdlib>

#include "platform/IniFile.h"
#include "store/UrlHelpers.h"

namespace {

// The profile functions' buffer: 260 characters, so at most 259 are read.
constexpr std::size_t kValueBufferChars = 260;

std::string TrimWhiteSpace(const std::string& s) {
    const char* space = " \t\r\n\v\f";
    std::size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    // Once a non-space character exists, find_last_not_of cannot fail, so the length is last -
    // first + 1; "  a b \n" gives "a b".
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

std::string ReadSiteString(const std::string& iniPath, const std::string& section, const std::string& key) {
    return platform::GetProfileString(section, key, "", iniPath, kValueBufferChars);
}

std::string ReadWebIpRaw(const std::string& iniPath) {
    return ReadSiteString(iniPath, siteini::kSystem, siteini::kWebIp);
}

std::string ReadWebIp(const std::string& iniPath) {
    std::string url = TrimWhiteSpace(ReadWebIpRaw(iniPath));
    if (!url.empty() && url.back() != '/') url += '/';
    if (IsHttpsEnabled(iniPath)) HttpsRewrite(url);
    return url;
}

std::string ReadIpServer(const std::string& iniPath) {
    std::string url = TrimWhiteSpace(ReadSiteString(iniPath, siteini::kSystem, siteini::kIpServer));
    if (IsHttpsEnabled(iniPath)) HttpsRewrite(url);
    return url;
}

std::string ReadVersionText(const std::string& iniPath) {
    return ReadSiteString(iniPath, siteini::kVer, siteini::kVerKey);
}

std::string ReadLogoutFlag(const std::string& iniPath) {
    return ReadSiteString(iniPath, siteini::kSystem, siteini::kLogout);
}

std::string ReadSetFolderRestart(const std::string& iniPath) {
    return ReadSiteString(iniPath, siteini::kSystem, siteini::kSetFolderRestart);
}

int ReadAutoStart(const std::string& iniPath) {
    // The C library's text-to-integer conversion: leading blanks, a sign,
    // then digits up to the first other character; "abc" is 0.
    std::string text = ReadSiteString(iniPath, siteini::kAutostart, siteini::kAutoStartKey);
    // Any non-zero number counts, including negatives such as "-1".
    return std::strtol(text.c_str(), nullptr, 10) != 0 ? 1 : 0;
}

bool IsHttpsEnabled(const std::string& iniPath) {
    return ReadSiteString(iniPath, siteini::kSystem, siteini::kHttps) == "1";
}

void WriteWebIp(const std::string& iniPath, const std::string& value) {
    platform::WriteProfileString(siteini::kSystem, siteini::kWebIp, "http://" + value, iniPath);
}

void WriteIpServer(const std::string& iniPath, const std::string& value) {
    platform::WriteProfileString(siteini::kSystem, siteini::kIpServer, "http://" + value + "/uspace", iniPath);
}

void WriteUpdateServer(const std::string& iniPath, const std::string& value) {
    platform::WriteProfileString(siteini::kSystem, siteini::kUpdateServer, "http://" + value + "/uspace", iniPath);
}

int WriteCacheDir(const std::string& iniPath, const std::string& section, const std::string& value) {
    if (!SiteIniHoldsCacheDir(value)) return 0;
    if (!platform::WriteProfileString(section, "cache_dir", value, iniPath)) return 0;
    // Reading the value back catches a write that succeeded but is stored differently; only an
    // exact match returns 1.
    return ReadCacheDir(iniPath, section) == value ? 1 : 0;
}

std::string ReadCacheDir(const std::string& iniPath, const std::string& section) {
    return platform::GetProfileString(section, "cache_dir", "", iniPath, kCacheDirMaxBytes + 1);
}

bool SiteIniHoldsCacheDir(const std::string& path) {
    if (path.size() > kCacheDirMaxBytes) return false;
    // The three-character string keeps the NUL, which a plain "\r\n\0" literal would drop at its
    // terminator.
    if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    if (path.empty()) return true;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(path.front()) || blank(path.back())) return false;
    // A lone quote character (size 1) or mismatched ends such as "'a\"" pass; only a matching pair
    // like "'a'" is refused.
    const bool quoted =
        path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front();
    return !quoted;
}
