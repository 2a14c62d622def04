/*
 * Moves LoginProfile values between an account section of site.ini and the users table of
 * user.db3. Reading gathers every key into locals before it assigns any field, while writing sets
 * each key in turn. The proxy password passes through EncipherSetting and ReadSecretSetting, which
 * store the saved-password cipher's blob as the prefix plus lowercase hex. The account password
 * goes only to the users table. The save and load entry points catch every exception: a failed
 * save is only traced, and a failed load returns 0.
 */
#include "store/LoginProfileStore.h"

#include <string_view>
#include <vector>

#include "platform/IniFile.h"
#include "platform/Trace.h"
#include "store/CLocalDb.h"
#include "store/PasswordCipher.h"
#include "store/ProgramPaths.h"
#include "store/SiteConfig.h"
#include "store/UserRecord.h"

namespace {

// Buffer for values kept in clear, such as an older unenciphered proxy password.
constexpr std::size_t kValueBufferChars = 260;

// Marks a site.ini value that holds an enciphered secret.
constexpr std::string_view kEncipheredPrefix = "enc:";
// An enciphered value of the longest password: prefix and two hex digits a
// byte, plus the terminating character of the buffer.
constexpr std::size_t kEncipheredBufferChars = kEncipheredPrefix.size() + 2 * kMaxSavedPasswordBytes + 1;

// Lowercase digits, two for each byte, high half first: byte 0xa7 gives "a7". LowerHexDigit
// accepts only these digits, so the two must stay in step.
std::string ToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// Uppercase digits are rejected, so "enc:" followed by uppercase hex is not taken as enciphered
// and is read back as clear text.
int LowerHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The blob of an "enc:<hex>" value; false for any other text.
bool ParseEncipheredValue(const std::string& value, std::string& blob) {
    if (value.compare(0, kEncipheredPrefix.size(), kEncipheredPrefix) != 0) return false;
    std::string_view hex = std::string_view(value).substr(kEncipheredPrefix.size());
    // At least 16 digits, the 8 bytes of the shortest blob EncipherPassword makes; an odd count
    // cannot be whole bytes.
    if (hex.size() < 16 || hex.size() % 2 != 0) return false;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = LowerHexDigit(hex[i]);
        int lo = LowerHexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    blob = std::move(bytes);
    return true;
}

// An empty secret is written as an empty value. A 5-byte password gives an 8-byte blob, and so
// "enc:" with 16 digits: 20 characters.
std::string EncipherSetting(const std::string& secret) {
    if (secret.empty()) return std::string();
    PasswordKeys keys;
    std::string blob;
    if (!SetupPasswordKeys(keys) || !EncipherPassword(keys, secret, blob)) {
        // Never fall back to the clear text.
        platform::Trace("site.ini: a secret cannot be enciphered and is not saved\n");
        return std::string();
    }
    return std::string(kEncipheredPrefix) + ToHex(blob);
}

std::string ReadSecretSetting(const std::string& iniPath, const std::string& section, const std::string& key) {
    // Read with room for the longest enciphered value: 4 + 2 × 259 + 1 = 523 characters.
    std::string value = platform::GetProfileString(section, key, "", iniPath, kEncipheredBufferChars);
    std::string blob;
    if (!ParseEncipheredValue(value, blob)) {
        // A value in clear from an older file: read as any other text.
        return platform::GetProfileString(section, key, "", iniPath, kValueBufferChars);
    }
    PasswordKeys keys;
    // Without the key the result is empty, never the enciphered text itself.
    if (!SetupPasswordKeys(keys)) return std::string();
    return DecipherPassword(keys, blob);
}

void WriteKey(const std::string& iniPath, const std::string& section, const char* key, const std::string& value) {
    platform::WriteProfileString(section, key, value, iniPath);
}

// For a load, the section is chosen from the user name the profile holds when the call starts,
// before the read replaces it.
std::string SectionOf(const LoginProfile& profile, bool current) {
    return current ? std::string(siteini::kCurrent) : profile.username;
}

// Only the name and the blob are set on the record. When the key cannot be set up, or the password
// is longer than 259 bytes, only a trace is written and an earlier saved row stays.
void SavePassword(const LoginProfile& profile) {
    PasswordKeys keys;
    UserRecord record;
    record.name = profile.username;
    if (!SetupPasswordKeys(keys) || !EncipherPassword(keys, profile.password, record.password)) {
        platform::Trace("the password cannot be saved\n");
        return;
    }
    GetUserDb(GetProgramPath("config")).SaveUser(record);
}

}  // namespace

void ReadLoginProfileSection(const std::string& iniPath, const std::string& section, LoginProfile& profile) {
    auto text = [&](const char* key) { return ReadSiteString(iniPath, section, key); };
    auto number = [&](const char* key) { return platform::GetProfileInt(section, key, 0, iniPath); };

    std::string username = text("username");
    text("password");  // an old key: read, and nothing of it is used
    std::string cacheDir = ReadCacheDir(iniPath, section);
    std::string loginDomain = text("logindomain");
    std::string logonDate = text("logondate");
    int autoLogin = number("auto_login");
    int savePass = number("save_pass");
    int downloadSpeed = number("downloadSpeed");
    int uploadSpeed = number("uploadSpeed");
    std::string proxyAddress = text("ProxyServerAddress");
    // A negative stored value converts to a large unsigned number; nothing limits the range.
    auto proxyPort = static_cast<unsigned int>(number("ProxyServerPort"));
    auto proxyType = static_cast<unsigned int>(number("ProxyType"));
    std::string proxyUser = text("ProxyUserName");
    std::string proxyPassword = ReadSecretSetting(iniPath, section, "ProxyUserPassword");

    // Fields are assigned only after every read has finished.
    profile.username = username;
    profile.cache_dir = cacheDir;
    profile.logindomain = loginDomain;
    profile.logondate = logonDate;
    profile.auto_login = autoLogin;
    profile.save_pass = savePass;
    profile.downloadSpeed = downloadSpeed;
    profile.uploadSpeed = uploadSpeed;
    profile.ProxyServerAddress = proxyAddress;
    profile.ProxyServerPort = proxyPort;
    profile.ProxyType = proxyType;
    profile.ProxyUserName = proxyUser;
    profile.ProxyUserPassword = proxyPassword;
}

void WriteLoginProfileSection(const std::string& iniPath, const std::string& section, const LoginProfile& profile) {
    WriteKey(iniPath, section, "username", profile.username);
    WriteKey(iniPath, section, "cache_dir", profile.cache_dir);
    WriteKey(iniPath, section, "logindomain", profile.logindomain);
    // Any non-zero flag is written as "1", so a value of 2 reads back as 1.
    WriteKey(iniPath, section, "auto_login", profile.auto_login != 0 ? "1" : "0");
    WriteKey(iniPath, section, "save_pass", profile.save_pass != 0 ? "1" : "0");
    WriteKey(iniPath, section, "logondate", profile.logondate);
    WriteKey(iniPath, section, "downloadSpeed", std::to_string(profile.downloadSpeed));
    WriteKey(iniPath, section, "uploadSpeed", std::to_string(profile.uploadSpeed));
    WriteKey(iniPath, section, "ProxyServerAddress", profile.ProxyServerAddress);
    WriteKey(iniPath, section, "ProxyServerPort", std::to_string(profile.ProxyServerPort));
    WriteKey(iniPath, section, "ProxyType", std::to_string(profile.ProxyType));
    WriteKey(iniPath, section, "ProxyUserName", profile.ProxyUserName);
    // An empty proxy password, or one that cannot be enciphered, is written as an empty value,
    // which replaces any older clear text.
    WriteKey(iniPath, section, "ProxyUserPassword", EncipherSetting(profile.ProxyUserPassword));
}

void SaveLoginProfile(const std::string& iniPath, const LoginProfile& profile, bool toCurrent, bool savePassword) {
    try {
        // The password row is written before the section, so a throw from the section write leaves
        // the password saved.
        if (savePassword) SavePassword(profile);
        WriteLoginProfileSection(iniPath, SectionOf(profile, toCurrent), profile);
    } catch (...) {
        // Failed saves are ignored, as failed writes of site.ini are.
        platform::Trace("the login profile cannot be saved\n");
    }
}

int LoadLoginProfile(const std::string& iniPath, LoginProfile& profile, bool fromCurrent) {
    try {
        // The section comes from the caller's user name; profile.username then takes the section's
        // value, which the lookup below compares against.
        ReadLoginProfileSection(iniPath, SectionOf(profile, fromCurrent), profile);
        std::vector<UserRecord> users;
        GetUserDb(GetProgramPath("config")).LoadUsers(users);
        for (const UserRecord& user : users) {
            if (user.name != profile.username) continue;
            PasswordKeys keys;
            // A key failure returns 0 even though the profile already holds the section's values.
            if (!SetupPasswordKeys(keys)) return 0;
            profile.password = DecipherPassword(keys, user.password);
            return 1;
        }
        // No row has that name: the profile keeps its section values and its old password.
        return 0;
    } catch (...) {
        return 0;
    }
}
