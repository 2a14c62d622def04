// The machine-wide keys of site.ini: defaults, normalised readers, writers,
// and files written by hand with odd lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/IniFile.h"
#include "store/LoginProfile.h"
#include "store/LoginProfileStore.h"
#include "store/ProgramPaths.h"
#include "store/SiteConfig.h"
#include "support/TempDir.h"

namespace {

using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

// ini_ names a file in a "config" subfolder that no test creates until something is written there.
// dir_ is declared first, so it exists when ini_ is initialised.
class SiteConfig : public testing::Test {
protected:
    TempDir dir_;
    std::string ini_ = dir_.file("config/site.ini");

    void Write(const std::string& text) { ASSERT_TRUE(WriteFile(ini_, text)); }
};

TEST_F(SiteConfig, MissingFileReadsAsDefaults) {
    EXPECT_EQ(ReadWebIpRaw(ini_), "");
    EXPECT_EQ(ReadWebIp(ini_), "");
    EXPECT_EQ(ReadIpServer(ini_), "");
    EXPECT_EQ(ReadVersionText(ini_), "");
    EXPECT_EQ(ReadLogoutFlag(ini_), "");
    EXPECT_EQ(ReadSetFolderRestart(ini_), "");
    EXPECT_EQ(ReadAutoStart(ini_), 0);
    EXPECT_FALSE(IsHttpsEnabled(ini_));

    // Every field is pre-set. Reading a missing file resets the profile keys to defaults, but
    // password and spare keep the caller's values, and the read must not create the file.
    LoginProfile p;
    p.password = "kept";
    p.spare = "kept too";
    p.username = "stale";
    p.save_pass = 1;
    p.ProxyServerPort = 8080;
    ReadLoginProfileSection(ini_, "current", p);
    EXPECT_EQ(p.username, "");
    EXPECT_EQ(p.cache_dir, "");
    EXPECT_EQ(p.save_pass, 0);
    EXPECT_EQ(p.ProxyServerPort, 0u);
    EXPECT_EQ(p.ProxyUserPassword, "");
    EXPECT_EQ(p.password, "kept");
    EXPECT_EQ(p.spare, "kept too");
    EXPECT_FALSE(std::filesystem::exists(ini_));
}

// Cases: blanks are trimmed, a final slash is added, and https "1" switches the scheme and drops
// the port (the ":8080" case). "true" does not count as on, and an empty web_ip stays empty
// whatever the switch says.
TEST_F(SiteConfig, WebIpIsTrimmedGetsASlashAndFollowsTheHttpsSwitch) {
    struct Case {
        const char* webIp;
        const char* https;
        const char* expected;
    } cases[] = {
        {"  http://10.0.0.1/a  ", "", "http://10.0.0.1/a/"}, {"\thttp://10.0.0.1/a", "1", "https://10.0.0.1/a/"},
        {"http://10.0.0.1/a/", "0", "http://10.0.0.1/a/"},   {"http://10.0.0.1:8080", "1", "https://10.0.0.1/"},
        {"http://10.0.0.1/a", "true", "http://10.0.0.1/a/"}, {"", "1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.webIp) + " https=" + c.https);
        Write(std::string("[system]\nweb_ip=") + c.webIp + "\nhttps=" + c.https + "\n");
        EXPECT_EQ(ReadWebIp(ini_), c.expected);
    }
}

TEST_F(SiteConfig, IpServerFollowsTheHttpsSwitch) {
    // The blanks around the value are trimmed and https=1 drops the port. Setting the switch to 0
    // gives back http and the port.
    Write("[system]\nip_server= http://10.0.0.1:8080/uspace \nhttps=1\n");
    EXPECT_EQ(ReadIpServer(ini_), "https://10.0.0.1/uspace");
    platform::WriteProfileString("system", "https", "0", ini_);
    EXPECT_EQ(ReadIpServer(ini_), "http://10.0.0.1:8080/uspace");
}

TEST_F(SiteConfig, WritersAddSchemeAndPath) {
    WriteIpServer(ini_, "10.0.0.1:80");
    WriteWebIp(ini_, "10.0.0.1:80");
    WriteUpdateServer(ini_, "update.example");
    EXPECT_EQ(ReadSiteString(ini_, "system", "ip_server"), "http://10.0.0.1:80/uspace");
    EXPECT_EQ(ReadWebIpRaw(ini_), "http://10.0.0.1:80");
    EXPECT_EQ(ReadSiteString(ini_, "system", "update_server"), "http://update.example/uspace");
}

TEST_F(SiteConfig, SwitchesAndTexts) {
    struct Case {
        const char* autoStart;
        int expected;
    } cases[] = {{"1", 1}, {"0", 0}, {"", 0}, {"  7", 1}, {"-1", 1}, {"abc", 0}, {"0x1", 0}, {"2abc", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoStart);
        Write(std::string("[autostart]\nauto_start=") + c.autoStart + "\n");
        EXPECT_EQ(ReadAutoStart(ini_), c.expected);
    }
    // The trailing blank after "https=1" does not stop it from counting as on.
    Write("[system]\nlogout=1\nset_folder_restart=1\nhttps=1 \n[VER]\nver=1.3.0.25\n");
    EXPECT_EQ(ReadLogoutFlag(ini_), "1");
    EXPECT_EQ(ReadSetFolderRestart(ini_), "1");
    EXPECT_TRUE(IsHttpsEnabled(ini_));
    EXPECT_EQ(ReadVersionText(ini_), "1.3.0.25");
}

TEST_F(SiteConfig, WriteCacheDirReportsTheWrite) {
    // 1 reports a successful write. Below, a folder sitting at the file's path makes the write
    // fail and return 0.
    EXPECT_EQ(WriteCacheDir(ini_, "current", "/home/bob/Tavlo"), 1);
    EXPECT_EQ(ReadSiteString(ini_, "current", "cache_dir"), "/home/bob/Tavlo");
    // A folder where the file should be: nothing can be written.
    std::filesystem::create_directories(dir_.file("blocked/site.ini"));
    EXPECT_EQ(WriteCacheDir(dir_.file("blocked/site.ini"), "current", "/x"), 0);
}

// 300 three-byte characters are cut to 259 characters, which is 777 bytes. So the limit counts
// characters, and the cut never splits one.
TEST_F(SiteConfig, ValuesAreCutTo259Characters) {
    std::string cjk;
    for (int i = 0; i < 300; ++i) cjk += "\xE4\xB8\xAD";  // 中
    WriteCacheDir(ini_, "current", cjk);
    EXPECT_EQ(ReadSiteString(ini_, "current", "cache_dir"), cjk.substr(0, 259 * 3));
}

TEST_F(SiteConfig, ASyncFolderPathIsHeldOnlyWhenItReadsBackByteForByte) {
    std::string cjk = "/home/u/";
    for (int i = 0; i < 300; ++i) cjk += "\xE4\xB8\xAD";  // 中: longer than 259 characters
    // This path is exactly kCacheDirMaxBytes bytes. One more 'd' takes it past the limit.
    const std::string longest = "/" + std::string(kCacheDirMaxBytes - 1, 'd');
    struct Case {
        std::string path;
        bool holds;
    } cases[] = {
        {"/home/u/Docs", true},
        {"/home/u/Tavlo Sync", true},
        {"/home/u/it's; a=b [x]", true},
        {cjk, true},
        {longest, true},
        {longest + "d", false},
        {"/home/u/Docs\nsync", false},
        {"/home/u/Docs\r\nsync", false},
        {"/home/u/Docs\r", false},
        {"/home/u/Docs ", false},
        {"/home/u/Docs\t", false},
        {" /home/u/Docs", false},
        {"'/home/u/Docs'", false},
        {"\"/home/u/Docs\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size() > 60 ? c.path.substr(0, 60) + "..." : c.path);
        EXPECT_EQ(SiteIniHoldsCacheDir(c.path), c.holds);
        // The rule is what the file does: written by any writer, a path
        // comes back unchanged exactly when the rule holds it, for the
        // profile reader too; WriteCacheDir writes only those.
        std::filesystem::remove(ini_);
        EXPECT_EQ(WriteCacheDir(ini_, "current", c.path), c.holds ? 1 : 0);
        // Written with the raw INI writer under another section, so the readers are tested on
        // values WriteCacheDir would have refused.
        ASSERT_TRUE(platform::WriteProfileString("alice", "cache_dir", c.path, ini_));
        EXPECT_EQ(ReadCacheDir(ini_, "alice") == c.path, c.holds);
        LoginProfile p;
        ReadLoginProfileSection(ini_, "alice", p);
        EXPECT_EQ(p.cache_dir == c.path, c.holds);
    }
}

// A file written by hand: byte-order mark, CRLF line ends, comments, blank
// lines, blanks around names and values, a key with spaces, duplicate keys,
// and no line break after the last line.
const std::string kOddFile =
    "\xEF\xBB\xBF; Tavlo settings\r\n"
    "\r\n"
    "[system]\r\n"
    "  web_ip = http://10.0.0.1/a  \r\n"
    "https=1\r\n"
    "https=0\r\n"
    "; ip_server=http://commented.out/uspace\r\n"
    "\r\n"
    "[ Current ]\r\n"
    "user name=spaced key\r\n"
    "username = bob\r\n"
    "cache_dir=/home/bob/Tavlo Sync\r\n"
    "auto_login=1";

TEST_F(SiteConfig, OddFileIsReadAsWritten) {
    Write(kOddFile);
    EXPECT_EQ(ReadWebIpRaw(ini_), "http://10.0.0.1/a");
    // The first https key is 1 while the second is 0, so this shows the first wins.
    EXPECT_TRUE(IsHttpsEnabled(ini_));  // the first of two keys wins
    EXPECT_EQ(ReadWebIp(ini_), "https://10.0.0.1/a/");
    EXPECT_EQ(ReadIpServer(ini_), "");  // only a comment names it

    LoginProfile p;
    ReadLoginProfileSection(ini_, "current", p);
    EXPECT_EQ(p.username, "bob");
    EXPECT_EQ(p.cache_dir, "/home/bob/Tavlo Sync");
    EXPECT_EQ(p.auto_login, 1);
    // A key containing a space is found exactly as written.
    EXPECT_EQ(ReadSiteString(ini_, "current", "user name"), "spaced key");
}

TEST_F(SiteConfig, OddFileKeepsEveryLineAfterAWrite) {
    Write(kOddFile);
    WriteIpServer(ini_, "10.0.0.2");
    WriteCacheDir(ini_, "current", "/srv/tavlo");
    // ip_server is added after the last non-blank line of [system], before the blank line.
    // cache_dir is replaced in place, every other line, the BOM and the CRLF ends stay, and the
    // unterminated last line gains a CRLF.
    EXPECT_EQ(ReadFile(ini_),
              "\xEF\xBB\xBF; Tavlo settings\r\n"
              "\r\n"
              "[system]\r\n"
              "  web_ip = http://10.0.0.1/a  \r\n"
              "https=1\r\n"
              "https=0\r\n"
              "; ip_server=http://commented.out/uspace\r\n"
              "ip_server=http://10.0.0.2/uspace\r\n"
              "\r\n"
              "[ Current ]\r\n"
              "user name=spaced key\r\n"
              "username = bob\r\n"
              "cache_dir=/srv/tavlo\r\n"
              "auto_login=1\r\n");
    // The https switch still reads as on after the write, so the new server comes back as https.
    EXPECT_EQ(ReadIpServer(ini_), "https://10.0.0.2/uspace");
}

TEST(ProgramPaths, AnswerFromTheDataFolder) {
    // Both paths must be built from the data folder named by this environment variable.
    std::string home = std::getenv("TAVLO_HOME");
    EXPECT_EQ(GetProgramPath("config"), home + "/config");
    EXPECT_EQ(GetSiteIniPath(), home + "/config/site.ini");
}

TEST(ProgramPaths, OsVersionCodeIsTheCurrentDesktopCode) {
    int code = 0;
    EXPECT_EQ(GetOsVersionCode(code), 1);
    EXPECT_EQ(code, 12);
}

}  // namespace
