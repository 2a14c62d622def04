// Account sections of site.ini and the saved password in user.db3.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "store/LoginProfile.h"
#include "store/LoginProfileStore.h"
#include "store/ProgramPaths.h"
#include "store/SiteConfig.h"
#include "store/UserRecord.h"
#include "support/TempDir.h"

namespace {

using tavlo::test::ReadFile;
using tavlo::test::WriteFile;

// Each setting holds a value that shows a mistake on reading back: a negative upload speed, the
// largest 32-bit ProxyType, a proxy user name with a blank, and non-zero flags.
LoginProfile FullProfile() {
    LoginProfile p;
    p.username = "alice";
    p.password = "s3cret";
    p.cache_dir = "/home/alice/Tavlo Sync";
    p.logondate = "2024-05-04 10:11:12";
    p.logindomain = "corp.example";
    p.save_pass = 1;
    p.auto_login = 7;  // any number but 0 is written as "1"
    p.downloadSpeed = 512;
    p.uploadSpeed = -1;
    p.ProxyServerAddress = "proxy.example";
    p.ProxyServerPort = 3128;
    p.ProxyType = 4294967295u;
    p.ProxyUserName = "proxy user";
    p.ProxyUserPassword = "pr0xy-secret";
    return p;
}

// Compares every setting except password and spare. save_pass and auto_login are compared after
// reducing the expected value to 0 or 1, since only those values come back: an auto_login of 7 is
// read as 1.
void ExpectSameSettings(const LoginProfile& got, const LoginProfile& want) {
    EXPECT_EQ(got.username, want.username);
    EXPECT_EQ(got.cache_dir, want.cache_dir);
    EXPECT_EQ(got.logondate, want.logondate);
    EXPECT_EQ(got.logindomain, want.logindomain);
    EXPECT_EQ(got.save_pass, want.save_pass != 0 ? 1 : 0);
    EXPECT_EQ(got.auto_login, want.auto_login != 0 ? 1 : 0);
    EXPECT_EQ(got.downloadSpeed, want.downloadSpeed);
    EXPECT_EQ(got.uploadSpeed, want.uploadSpeed);
    EXPECT_EQ(got.ProxyServerAddress, want.ProxyServerAddress);
    EXPECT_EQ(got.ProxyServerPort, want.ProxyServerPort);
    EXPECT_EQ(got.ProxyType, want.ProxyType);
    EXPECT_EQ(got.ProxyUserName, want.ProxyUserName);
    EXPECT_EQ(got.ProxyUserPassword, want.ProxyUserPassword);
}

class LoginProfileStore : public testing::Test {
protected:
    // Creates the installation databases in the program's config folder once for the whole suite;
    // rows written by one test stay for the next, so each test saves under a user name of its own.
    static void SetUpTestSuite() { ASSERT_TRUE(EnsureInstallationDatabases(GetProgramPath("config"))); }

    tavlo::test::TempDir dir_;
    std::string ini_ = dir_.file("site.ini");

    // The users row of a name, or nullptr.
    static std::vector<UserRecord> Users() {
        std::vector<UserRecord> users;
        // Every row of the shared user database; a failed load fails the test.
        EXPECT_TRUE(GetUserDb(GetProgramPath("config")).LoadUsers(users));
        return users;
    }
    // The pointer points into users and is valid only while that vector lives; names must match
    // exactly.
    static const UserRecord* Row(const std::vector<UserRecord>& users, const std::string& name) {
        for (const UserRecord& u : users)
            if (u.name == name) return &u;
        return nullptr;
    }
};

TEST_F(LoginProfileStore, SectionRoundTripsEveryKey) {
    LoginProfile saved = FullProfile();
    // The "current" section and a section named after the user take the same keys.
    for (const char* section : {"current", "alice"}) {
        SCOPED_TRACE(section);
        WriteLoginProfileSection(ini_, section, saved);
        LoginProfile read;
        // A password set before reading shows that reading a section never replaces it.
        read.password = "typed";
        ReadLoginProfileSection(ini_, section, read);
        ExpectSameSettings(read, saved);
        EXPECT_EQ(read.password, "typed");
    }
    // The account password itself never reaches site.ini.
    EXPECT_EQ(ReadFile(ini_).find("s3cret"), std::string::npos);
}

TEST_F(LoginProfileStore, SectionIsWrittenInTheKeyOrder) {
    WriteLoginProfileSection(ini_, "current", FullProfile());
    std::string text = ReadFile(ini_);
    std::size_t at = 0;
    for (const char* key :
         {"[current]", "username=alice", "cache_dir=", "logindomain=", "auto_login=1", "save_pass=1",
          "logondate=", "downloadSpeed=512", "uploadSpeed=-1", "ProxyServerAddress=", "ProxyServerPort=3128",
          "ProxyType=4294967295", "ProxyUserName=proxy user", "ProxyUserPassword=enc:"}) {
        // Each key is searched from where the previous one was found, so all must appear in this
        // order; the proxy password's value starts with "enc:".
        std::size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in\n" << text;
        at = found;
    }
}

TEST_F(LoginProfileStore, ProxyPasswordIsEncipheredInTheFile) {
    LoginProfile p = FullProfile();
    for (const std::string& secret : {std::string("pr0xy-secret"), std::string("\xE4\xB8\xAD\xF0\x9F\x94\x91"),
                                      std::string(259, 'q'), std::string("")}) {
        SCOPED_TRACE(secret.size());
        p.ProxyUserPassword = secret;
        WriteLoginProfileSection(ini_, "current", p);
        std::string stored = platform::GetProfileString("current", "ProxyUserPassword", "", ini_, 1000);
        if (secret.empty()) {
            // An empty proxy password is stored empty, with no "enc:" prefix.
            EXPECT_EQ(stored, "");
        } else {
            // rfind at position 0 checks for the prefix; the clear text must not appear anywhere
            // in the stored value.
            EXPECT_EQ(stored.rfind("enc:", 0), 0u) << stored;
            EXPECT_EQ(stored.find(secret), std::string::npos);
        }
        LoginProfile read;
        ReadLoginProfileSection(ini_, "current", read);
        EXPECT_EQ(read.ProxyUserPassword, secret);
    }
}

TEST_F(LoginProfileStore, ProxyPasswordInClearFromAnOlderFileIsReadThenEnciphered) {
    // Older files may hold the proxy password in clear; a value that starts with "enc:" but does
    // not decode is also taken as clear text and returned unchanged.
    for (const char* old : {"plainold", "enc:", "enc:not-hex-at-all!", "enc:0011"}) {
        SCOPED_TRACE(old);
        ASSERT_TRUE(WriteFile(ini_, std::string("[current]\nusername=alice\nProxyUserPassword=") + old + "\n"));
        LoginProfile p;
        ReadLoginProfileSection(ini_, "current", p);
        EXPECT_EQ(p.ProxyUserPassword, old);
        // Writing it back stores a different, enciphered form that reads back as the same clear
        // text.
        WriteLoginProfileSection(ini_, "current", p);
        std::string stored = platform::GetProfileString("current", "ProxyUserPassword", "", ini_, 1000);
        EXPECT_NE(stored, old);
        LoginProfile again;
        ReadLoginProfileSection(ini_, "current", again);
        EXPECT_EQ(again.ProxyUserPassword, old);
    }
}

TEST_F(LoginProfileStore, SavedPasswordRoundTripsThroughUserDb) {
    const std::vector<std::string> passwords = {
        "abc",
        "abcdefgh",
        "abcdefghijkl",
        std::string(259, 'z'),
        "\xE5\xAF\x86\xE7\xA0\x81\xE4\xB8\xAD\xE6\x96\x87",  // 密码中文
        "\xF0\x9F\x94\x91\xF0\x9F\x98\x80"
        "key",  // 🔑😀key
    };
    for (const std::string& password : passwords) {
        SCOPED_TRACE(testing::Message() << password.size() << " bytes");
        LoginProfile saved = FullProfile();
        saved.username = "roundtrip";
        saved.password = password;
        // With the third argument true the "current" section is written; with the fourth true the
        // password is saved into user.db3.
        SaveLoginProfile(ini_, saved, true, true);

        std::vector<UserRecord> users = Users();
        const UserRecord* row = Row(users, "roundtrip");
        ASSERT_NE(row, nullptr);
        // The stored blob has max(8, length) bytes: 3 bytes give 8, 12 stay 12, 259 stay 259. Its
        // first four bytes never appear in clear.
        EXPECT_EQ(row->password.size(), std::max<std::size_t>(8, password.size()));
        EXPECT_EQ(row->password.find(password.substr(0, 4)), std::string::npos);

        LoginProfile loaded;
        // 1 means a saved password for the user named in "current" was found and filled in, along
        // with the settings.
        ASSERT_EQ(LoadLoginProfile(ini_, loaded, true), 1);
        EXPECT_EQ(loaded.password, password);
        ExpectSameSettings(loaded, saved);
    }
}

TEST_F(LoginProfileStore, SaveWritesTheChosenSection) {
    LoginProfile p = FullProfile();
    p.username = "sections";
    // With both flags false the section is named after the user and "current" is left empty.
    SaveLoginProfile(ini_, p, false, false);
    EXPECT_EQ(ReadSiteString(ini_, "sections", "username"), "sections");
    EXPECT_EQ(ReadSiteString(ini_, "current", "username"), "");

    LoginProfile byName;
    byName.username = "sections";
    // With false, the section read is the one named by the username already set.
    LoadLoginProfile(ini_, byName, false);
    EXPECT_EQ(byName.cache_dir, p.cache_dir);
    EXPECT_EQ(byName.ProxyUserPassword, p.ProxyUserPassword);
}

TEST_F(LoginProfileStore, UserNamesCompareExactly) {
    LoginProfile lower = FullProfile();
    lower.username = "carol";
    lower.password = "lower-case";
    SaveLoginProfile(ini_, lower, false, true);

    // The last login was "Carol": her section names her so, and the saved
    // row of "carol" is not hers.
    LoginProfile upper = FullProfile();
    upper.username = "Carol";
    WriteLoginProfileSection(ini_, "current", upper);
    LoginProfile loaded;
    loaded.password = "as typed";
    // Names match exactly: the row saved for the lower-case name does not count, so 0 comes back
    // and the typed password stays.
    EXPECT_EQ(LoadLoginProfile(ini_, loaded, true), 0);
    EXPECT_EQ(loaded.username, "Carol");
    EXPECT_EQ(loaded.password, "as typed");

    LoginProfile exact;
    exact.username = "carol";
    EXPECT_EQ(LoadLoginProfile(ini_, exact, false), 1);
    EXPECT_EQ(exact.password, "lower-case");
}

TEST_F(LoginProfileStore, PasswordSavedEarlierStaysWhenNotSaving) {
    LoginProfile p = FullProfile();
    p.username = "dave";
    p.password = "first";
    SaveLoginProfile(ini_, p, true, true);
    p.password = "second";
    // false as the fourth argument leaves the saved password as it was.
    SaveLoginProfile(ini_, p, true, false);
    LoginProfile loaded;
    ASSERT_EQ(LoadLoginProfile(ini_, loaded, true), 1);
    EXPECT_EQ(loaded.password, "first");

    // A password too long to save leaves the earlier one as well.
    p.password = std::string(260, 'x');
    SaveLoginProfile(ini_, p, true, true);
    ASSERT_EQ(LoadLoginProfile(ini_, loaded, true), 1);
    EXPECT_EQ(loaded.password, "first");

    p.password = "third";
    SaveLoginProfile(ini_, p, true, true);
    std::vector<UserRecord> users = Users();
    // Saving again updates the user's row; only one row has this name.
    EXPECT_EQ(std::count_if(users.begin(), users.end(), [](const UserRecord& u) { return u.name == "dave"; }), 1);
    ASSERT_EQ(LoadLoginProfile(ini_, loaded, true), 1);
    EXPECT_EQ(loaded.password, "third");
}

TEST_F(LoginProfileStore, NoSavedPasswordLeavesThePasswordAsItWas) {
    // A password key in site.ini is never read; only user.db3 supplies a password.
    ASSERT_TRUE(WriteFile(ini_, "[current]\nusername=nobody-saved\npassword=ignored\n"));
    LoginProfile p;
    p.password = "typed";
    EXPECT_EQ(LoadLoginProfile(ini_, p, true), 0);
    EXPECT_EQ(p.username, "nobody-saved");
    EXPECT_EQ(p.password, "typed");
}

TEST_F(LoginProfileStore, CopyTakesEveryField) {
    LoginProfile a = FullProfile();
    a.spare = "spare";
    LoginProfile b;
    // Assignment copies auto_login as 7, unreduced; both are then set to 1 because
    // ExpectSameSettings reduces only the expected value.
    b = a;
    EXPECT_EQ(b.auto_login, 7);
    b.auto_login = a.auto_login = 1;
    ExpectSameSettings(b, a);
    EXPECT_EQ(b.password, a.password);
    EXPECT_EQ(b.spare, "spare");
}

}  // namespace
