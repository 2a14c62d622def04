/*
 * Tests the desktop integration: a file-backed store of keys with named values, the autostart
 * entry, and the file manager bookmark that points at the program's folder. Desktop points
 * XDG_CONFIG_HOME and TAVLO_HOME at temporary folders, so the autostart file, the bookmarks file
 * and the store all land there. Registration calls update both the store and the desktop files,
 * and the tests check each through the other.
 */
#include "platform/ShellRegistration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/DesktopEntries.h"
#include "platform/RegistryFile.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using namespace platform;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

// env is declared after both folders, so their paths already exist when it is set.
struct Desktop {
    TempDir config, data;
    tavlo::test::ScopedEnv env{"XDG_CONFIG_HOME", config.str().c_str()};
    // The second variable goes through the same ScopedEnv, so both are restored together.
    Desktop() { env.Set("TAVLO_HOME", data.str().c_str()); }
    std::string bookmarks() const { return ReadFile(config.file("gtk-3.0/bookmarks")); }
};

TEST(RegistryFile, KeysAndValuesPersistAndDeleteWithTheirValues) {
    TempDir dir;
    // The store file's folder does not exist yet, so the first write has to create it.
    RegistryFile reg(dir.file("config/registry.ini"));
    EXPECT_FALSE(reg.KeyExists("Software\\A"));
    EXPECT_TRUE(reg.CreateKey("Software\\A"));
    EXPECT_TRUE(reg.KeyExists("Software\\A"));
    EXPECT_FALSE(reg.GetValue("Software\\A", "v").has_value());
    // Setting a value on a key that was never created also creates that key, as the later
    // DeleteKey of it shows.
    EXPECT_TRUE(reg.SetValue("Software\\B", "v", "/home/u/a long path/with=equals"));
    EXPECT_TRUE(reg.SetValue("Software\\B", "empty", ""));
    // Values with '=', leading or trailing blanks, or quotes must read back unchanged.
    EXPECT_TRUE(reg.SetValue("Software\\B", "blanks", " /a folder/ending in a blank "));
    EXPECT_TRUE(reg.SetValue("Software\\B", "quoted", "\"/q\""));
    // A second object on the same file shows that the values were kept on disk.
    RegistryFile again(dir.file("config/registry.ini"));
    EXPECT_EQ(again.GetValue("Software\\B", "v"), "/home/u/a long path/with=equals");
    EXPECT_EQ(again.GetValue("Software\\B", "empty"), "");
    EXPECT_EQ(again.GetValue("Software\\B", "blanks"), " /a folder/ending in a blank ");
    EXPECT_EQ(again.GetValue("Software\\B", "quoted"), "\"/q\"");
    EXPECT_TRUE(again.DeleteKey("Software\\B"));
    EXPECT_FALSE(again.KeyExists("Software\\B"));
    EXPECT_FALSE(again.GetValue("Software\\B", "v").has_value());
    // Deleting a missing key reports false, and other keys stay.
    EXPECT_FALSE(again.DeleteKey("Software\\B"));
    EXPECT_TRUE(again.KeyExists("Software\\A"));
}

TEST(ShellRegistration, AutoStartWritesAndRemovesTheAutostartEntry) {
    Desktop d;
    const std::string entry = d.config.file("autostart/tavlo.desktop");
    ASSERT_EQ(AutostartEntry::Path(), entry);
    // The path holds a blank, which the Exec line must quote.
    ASSERT_TRUE(SetAutoStart("/opt/Tavlo Drive/bin/tavlo", true));
    std::string text = ReadFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Tavlo Drive/bin/tavlo\"\n"), std::string::npos);
    // Besides the desktop file, the run value in the store records the path.
    EXPECT_EQ(RegistryFile().GetValue(kRunKey, kRunValue), "/opt/Tavlo Drive/bin/tavlo");

    ASSERT_TRUE(SetAutoStart("/usr/bin/tavlo", true));  // replaced, not added
    EXPECT_NE(ReadFile(entry).find("\nExec=\"/usr/bin/tavlo\"\n"), std::string::npos);

    ASSERT_TRUE(SetAutoStart("/usr/bin/tavlo", false));
    EXPECT_FALSE(AutostartEntry::Exists());
    // Turning autostart off leaves the run value present but empty.
    EXPECT_EQ(RegistryFile().GetValue(kRunKey, kRunValue), "");
    EXPECT_TRUE(SetAutoStart("/usr/bin/tavlo", false));  // already off
}

// Each path is wrapped in double quotes and '%' is doubled. Each '$', backquote and '"' gains two
// backslashes, and a backslash becomes four. The C++ literals double every backslash, so the
// expected text spells four backslashes as eight.
TEST(ShellRegistration, ExecValuesAreQuotedAndEscaped) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/tavlo", "\"/usr/bin/tavlo\""},
        {"/opt/a b/tavlo", "\"/opt/a b/tavlo\""},
        {"/opt/100%/t", "\"/opt/100%%/t\""},
        {"/opt/$x/`y`/\"z\"", "\"/opt/\\\\$x/\\\\`y\\\\`/\\\\\"z\\\\\"\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
    };
    for (const Case& c : cases) EXPECT_EQ(AutostartEntry::ExecValue(c.path), c.exec) << c.path;
}

// The file starts with a stale line of ours, a non-file line, and a user line whose label only
// begins with our word. Only lines whose label is exactly ours count as ours.
TEST(ShellRegistration, TheBookmarkIsWrittenReplacedAndRemovedKeepingOtherLines) {
    Desktop d;
    WriteFile(d.config.file("gtk-3.0/bookmarks"),
              "file:///home/u/Music Music\n"
              "file:///home/u/Old%20Tavlo Tavlo\n"  // stale line of an earlier run
              "sftp://host/x\n"
              "file:///home/u/Work Tavlo work\n");  // the user's own, another label
    // Registering with no target removes the stale line of ours and adds none.
    ASSERT_TRUE(RegisterNamespaceFolder());
    // Registered but no target yet: no bookmark of ours.
    EXPECT_EQ(d.bookmarks(), "file:///home/u/Music Music\nsftp://host/x\nfile:///home/u/Work Tavlo work\n");

    // Blanks and non-ASCII bytes in the target are percent-encoded, and our line goes at the end.
    ASSERT_TRUE(SetNamespaceTarget("/home/u/我的 Tavlo"));
    EXPECT_EQ(d.bookmarks(),
              "file:///home/u/Music Music\nsftp://host/x\nfile:///home/u/Work Tavlo work\n"
              "file:///home/u/%E6%88%91%E7%9A%84%20Tavlo Tavlo\n");
    EXPECT_EQ(FileManagerBookmark::Current(), "/home/u/我的 Tavlo");

    // '#' must be escaped, because left bare it would start a URI fragment.
    ASSERT_TRUE(SetNamespaceTarget("/home/u/Tavlo#2"));  // replaced in place
    EXPECT_EQ(d.bookmarks(),
              "file:///home/u/Music Music\nsftp://host/x\nfile:///home/u/Work Tavlo work\n"
              "file:///home/u/Tavlo%232 Tavlo\n");

    ASSERT_TRUE(UnregisterNamespaceFolder());
    EXPECT_EQ(d.bookmarks(), "file:///home/u/Music Music\nsftp://host/x\nfile:///home/u/Work Tavlo work\n");
    // A second unregister fails because the key is gone.
    EXPECT_FALSE(UnregisterNamespaceFolder());  // no key any more
    EXPECT_FALSE(RegistryFile().KeyExists(NamespaceKey()));

    // A target kept from before is bookmarked again on the next registration.
    ASSERT_TRUE(RegisterNamespaceFolder());
    // The target survived unregistering, so registering again restores the bookmark from it.
    EXPECT_EQ(FileManagerBookmark::Current(), "/home/u/Tavlo#2");
    struct stat st {};
    ASSERT_EQ(::stat(d.config.file("gtk-3.0/bookmarks").c_str(), &st), 0);
}

TEST(ShellRegistration, TheBookmarkFileIsMadeWhenMissingAndOnlyOurLinesGo) {
    Desktop d;
    // Removing succeeds even when the file does not exist.
    ASSERT_TRUE(FileManagerBookmark::Remove());  // nothing to remove
    ASSERT_TRUE(FileManagerBookmark::Set("/srv/a b"));
    EXPECT_EQ(d.bookmarks(), "file:///srv/a%20b Tavlo\n");
    WriteFile(d.config.file("gtk-3.0/bookmarks"), "file:///srv/a%20b Tavlo\nfile:///x Tavlo\nfile:///y Y");
    // Set replaces the first line of ours in place, drops the other, keeps the rest, and ends the
    // file with a line break.
    ASSERT_TRUE(FileManagerBookmark::Set("/z"));
    EXPECT_EQ(d.bookmarks(), "file:///z Tavlo\nfile:///y Y\n");
    // A relative path is rejected.
    ASSERT_FALSE(FileManagerBookmark::Set("relative"));
}

TEST(ShellRegistration, FileUrisRoundTrip) {
    // Paths with blanks, '%', '+', non-ASCII text, '#', '?' and a backslash must survive the round
    // trip. The URI must never hold a blank, since a blank separates the URI from the label.
    for (const char* p : {"/home/u/Tavlo", "/a b/c%d/e+f", "/日本/x#y?z", "/a\\b"}) {
        std::string uri = FileManagerBookmark::FileUri(p);
        EXPECT_EQ(uri.find(' '), std::string::npos);
        EXPECT_EQ(FileManagerBookmark::PathOfFileUri(uri), p);
    }
    // A host part or a bad percent escape gives an empty path.
    EXPECT_EQ(FileManagerBookmark::PathOfFileUri("file://host/x"), "");
    EXPECT_EQ(FileManagerBookmark::PathOfFileUri("file:///bad%zz"), "");
}

}  // namespace
