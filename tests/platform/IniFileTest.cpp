/*
 * Exercises the profile-style settings functions on real files: GetProfileString and GetProfileInt
 * read one key from a section, while WriteProfileString, DeleteProfileKey and DeleteProfileSection
 * rewrite the file. Section and key names match without regard to case, the first matching section
 * and key win, and a missing file or key yields the default the caller passes. Writes keep every
 * other line byte for byte, and new lines follow the file's own line endings. A write that fails
 * leaves the old file whole and no temporary file behind.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

using platform::DeleteProfileKey;
using platform::DeleteProfileSection;
using platform::GetProfileInt;
using platform::GetProfileString;
using platform::WriteProfileString;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

namespace {

// A file with the odd lines a hand-edited site.ini can hold.
const char* kOddFile =
    "\xEF\xBB\xBF; a comment\r\n"
    "\r\n"
    "[System]\r\n"
    "  web_ip  =  http://a.example  \r\n"
    "no equals sign here\r\n"
    "https=1\r\n"
    "HTTPS=0\r\n"
    "quoted=\"  spaced  \"\r\n"
    "empty=\r\n"
    "port=8080abc\r\n"
    "neg=-12\r\n"
    "\r\n"
    "[current]\r\n"
    "username=\xE5\xBC\xA0\xE4\xB8\x89\r\n"
    "[system]\r\n"
    "web_ip=second section is never read\r\n"
    "last=no newline";

TEST(IniFile, ReadsLikeTheProfileFunctions) {
    TempDir dir;
    std::string f = dir.file("site.ini");
    ASSERT_TRUE(WriteFile(f, kOddFile));

    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"system", "web_ip", "http://a.example"},  // section and key case, blanks trimmed
        {"SYSTEM", "WEB_IP", "http://a.example"},
        {"system", "https", "1"},            // the first of two keys wins
        {"system", "quoted", "  spaced  "},  // one pair of quotes removed
        {"system", "empty", ""},
        {"system", "missing", "dflt"},
        {"nosuch", "web_ip", "dflt"},
        {"current", "username", "\xE5\xBC\xA0\xE4\xB8\x89"},
        {"system", "last", "dflt"},  // only in the second [system]
        {"system", "no equals sign here", "dflt"},
    };
    for (const Case& c : cases) {
        // Each lookup passes "dflt" as the default, so a row that expects dflt shows the key was
        // not found; a line without "=" is not a key even when its whole text is asked for.
        EXPECT_EQ(GetProfileString(c.section, c.key, "dflt", f), c.expected) << c.section << "/" << c.key;
    }
    // The number is read from the front of the value and stops at the first non-digit, so 8080abc
    // gives 8080. A value with no leading digits, such as the URL, gives 0 rather than the
    // default, and a leading minus is kept.
    EXPECT_EQ(GetProfileInt("system", "port", 5, f), 8080);
    EXPECT_EQ(GetProfileInt("system", "web_ip", 5, f), 0);
    EXPECT_EQ(GetProfileInt("system", "neg", 5, f), -12);
    EXPECT_EQ(GetProfileInt("system", "absent", 5, f), 5);
}

// A missing file is no error for either reader, which returns the default passed in.
TEST(IniFile, MissingFileGivesDefaults) {
    TempDir dir;
    EXPECT_EQ(GetProfileString("system", "web_ip", "", dir.file("none.ini")), "");
    EXPECT_EQ(GetProfileInt("system", "onsite", 0, dir.file("none.ini")), 0);
}

TEST(IniFile, ReadIsCutToTheBufferWithoutSplittingACharacter) {
    TempDir dir;
    std::string f = dir.file("site.ini");
    std::string longValue(300, 'x');
    ASSERT_TRUE(WriteProfileString("s", "k", longValue, f));
    // A 300-byte value comes back as 259 bytes when no buffer size is passed.
    EXPECT_EQ(GetProfileString("s", "k", "", f).size(), 259u);
    // Four three-byte characters into a buffer of four: three fit.
    ASSERT_TRUE(WriteProfileString("s", "cjk", "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80", f));
    // The last argument is the buffer size. Three whole characters (nine bytes) come back, so the
    // cut never returns part of a character.
    EXPECT_EQ(GetProfileString("s", "cjk", "", f, 4), "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80");
}

TEST(IniFile, WriteKeepsEveryOtherLine) {
    TempDir dir;
    std::string f = dir.file("site.ini");
    ASSERT_TRUE(WriteFile(f, kOddFile));

    ASSERT_TRUE(WriteProfileString("SYSTEM", "Https", "0", f));                   // replaced in place
    ASSERT_TRUE(WriteProfileString("current", "cache_dir", "/home/u/Tavlo", f));  // new key in section
    ASSERT_TRUE(WriteProfileString("autostart", "auto_start", "1", f));           // new section

    // The expected text is derived from the original. The matched line takes the caller's spelling
    // Https, the new key goes just before the lowercase [system] header (the end of [current]),
    // and the new section is appended after a blank line, all with the CRLF endings of the file.
    std::string expected = kOddFile;
    expected.replace(expected.find("https=1"), 7, "Https=0");
    expected.replace(expected.find("[system]"), 0, "cache_dir=/home/u/Tavlo\r\n");
    expected += "\r\n[autostart]\r\nauto_start=1\r\n";
    EXPECT_EQ(ReadFile(f), expected);
    // The lowercase lookup finds the value that was written as SYSTEM/Https.
    EXPECT_EQ(GetProfileString("system", "https", "", f), "0");
    EXPECT_EQ(GetProfileString("current", "cache_dir", "", f), "/home/u/Tavlo");
}

TEST(IniFile, NewKeyGoesBeforeTheBlankLineThatEndsItsSection) {
    TempDir dir;
    std::string f = dir.file("site.ini");
    ASSERT_TRUE(WriteFile(f, "[a]\nx=1\n\n[b]\ny=2\n"));
    ASSERT_TRUE(WriteProfileString("a", "z", "3", f));
    // The new key goes after x=1 but before the blank line, so the blank line still separates [a]
    // from [b].
    EXPECT_EQ(ReadFile(f), "[a]\nx=1\nz=3\n\n[b]\ny=2\n");
}

TEST(IniFile, FirstWriteMakesFolderFileAndSection) {
    TempDir dir;
    std::string f = dir.file("config/site.ini");
    ASSERT_TRUE(WriteProfileString("system", "logout", "1", f));
    // The missing config folder is created, and a fresh file gets LF endings.
    EXPECT_EQ(ReadFile(f), "[system]\nlogout=1\n");
    EXPECT_EQ(GetProfileString("system", "logout", "", f), "1");
}

TEST(IniFile, ValuesCannotInjectLines) {
    TempDir dir;
    std::string f = dir.file("site.ini");
    ASSERT_TRUE(WriteProfileString("current", "username", "bob\n[system]\nhttps=1", f));
    // The value is cut at its first line break, so the text after it never becomes a section or a
    // key.
    EXPECT_EQ(GetProfileString("current", "username", "", f), "bob");
    EXPECT_EQ(GetProfileString("system", "https", "none", f), "none");
}

TEST(IniFile, DeleteKeyAndSection) {
    TempDir dir;
    std::string f = dir.file("site.ini");
    ASSERT_TRUE(WriteFile(f, "[a]\nx=1\ny=2\n[b]\nz=3\n"));
    // Deletes match names without regard to case; deleting a section or key that is not there
    // still returns true.
    ASSERT_TRUE(DeleteProfileKey("A", "X", f));
    EXPECT_EQ(ReadFile(f), "[a]\ny=2\n[b]\nz=3\n");
    ASSERT_TRUE(DeleteProfileSection("a", f));
    EXPECT_EQ(ReadFile(f), "[b]\nz=3\n");
    EXPECT_TRUE(DeleteProfileKey("nosuch", "k", f));
    EXPECT_TRUE(DeleteProfileSection("nosuch", f));
}

TEST(IniFile, FailedWriteReportsFalseAndLeavesNoTemporaryFile) {
    TempDir dir;
    // The settings file's name is taken by a folder: the final rename fails.
    std::string f = dir.file("site.ini");
    // A folder at the settings path makes the final rename fail, and the folder with its file must
    // survive untouched.
    std::filesystem::create_directory(f);
    ASSERT_TRUE(WriteFile(f + "/keep.txt", "kept"));
    EXPECT_FALSE(WriteProfileString("a", "x", "2", f));
    EXPECT_EQ(ReadFile(f + "/keep.txt"), "kept");
    // Only the site.ini folder remains in dir, so the temporary file was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(IniFile, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string f = dir.file("site.ini");
    ASSERT_TRUE(WriteProfileString("server", "ip_server", "127.0.0.1:8080", f));
    ASSERT_TRUE(WriteProfileString("sync", "cache_dir", "/home/u/Tavlo", f));
    const std::string before = ReadFile(f);
    {
        // No file may grow past 64 bytes: the new text is cut there.
        tavlo::test::FileSizeLimit limit(64);
        // ok() tells whether the cap could be set; the test stops if it could not.
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(WriteProfileString("sync", "cache_dir", std::string(500, 'x'), f));
    }
    // The failed write leaves site.ini exactly as it was, and the old value is still readable.
    EXPECT_EQ(ReadFile(f), before);
    EXPECT_EQ(GetProfileString("sync", "cache_dir", "", f), "/home/u/Tavlo");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary file
}

}  // namespace
