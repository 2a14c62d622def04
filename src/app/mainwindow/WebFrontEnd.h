#pragma once

#include <string>
#include <string_view>

// Addresses of the web front end: the log-in page that takes the user in
// with a fresh token, alone or leading to the page of one file or folder.
// Every value put into an address is escaped, so a user name, token, path
// or share id can never add, end or change a parameter.
namespace WebFrontEnd {

// The bytes every escape turns into "%XX", besides controls, space, 127
// and every byte from 128 on.
inline constexpr std::string_view kAlwaysEscaped = "%<>{}|\\\"^`";
// What a parameter value escapes in addition: the query's own separators.
inline constexpr std::string_view kValueEscaped = "&=+#?;[]";

// Letters, digits and "-", ".", "_", "~" stay; a byte of kAlwaysEscaped or
// of `extra`, a byte 0 to 32, 127 and every byte from 128 on become "%"
// and two upper-case hex digits; every other byte stays.
std::string UrlEncode(std::string_view bytes, std::string_view extra = {});

// One parameter value: UrlEncode with kValueEscaped.
std::string EscapeValue(std::string_view value);

// webIp + "login.html?username=" + user + "&token=" + token + "&url=" + page,
// every value escaped. webIp is site.ini's web address as ReadWebIp gives it
// (ending in "/").
std::string LoginUrl(const std::string& webIp, const std::string& user, const std::string& token,
                     const std::string& page = {});

// What the engine tells about a local path that belongs to the server space.
struct PathInfo {
    bool isFolder = false;
    std::string serverPath;
    std::string shareId;
    std::string ownerId;  // set for a folder shared by another user
};

// The server path without a trailing "/" (a lone "/" stays).
std::string TrimServerPath(const std::string& serverPath);

// The log-in address that leads to the page of one file or folder
// (webIp + "file/file.html"), with "&path=", "&shareId=", for another
// user's share "&othershare=1&otherUserId=", and "&type=" 2 (folder) or 1
// (file). Empty when the item has no server path.
std::string FileUrl(const std::string& webIp, const std::string& user, const std::string& token, const PathInfo& info);

}  // namespace WebFrontEnd
