// The language name: from site.ini, else from the locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "store/LanguageName.h"
#include "store/ProgramPaths.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using tavlo::test::TempDir;
using tavlo::test::WriteFile;

// Sets the locale variables for one test and restores them afterwards.
class LanguageName : public testing::Test {
protected:
    // All three locale variables are blanked first, so the machine's own locale cannot decide a
    // case.
    void SetUp() override { SetLocale("", "", ""); }
    void SetLocale(const char* all, const char* messages, const char* lang) {
        env_.Set("LC_ALL", all);
        env_.Set("LC_MESSAGES", messages);
        env_.Set("LANG", lang);
    }

    tavlo::test::ScopedEnv env_;
    TempDir dir_;
};

TEST_F(LanguageName, SiteIniWinsOverTheLocale) {
    // site.ini is read from <folder>/config/site.ini, key "language" in section [system].
    ASSERT_TRUE(WriteFile(dir_.file("config/site.ini"), "[system]\nlanguage=french\n"));
    SetLocale("", "", "zh_CN.UTF-8");
    EXPECT_EQ(GetLanguageNameText(dir_.str().c_str()), "french");
}

// zh_TW and zh_HK give "chinese_T" and other zh locales give "chinese"; en, fr (with codeset or
// "@euro" modifier) and ja map to their names, and anything else, including "C" and empty, gives
// "english".
TEST_F(LanguageName, LocaleChoosesWhenUnset) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"", "", "zh_CN.UTF-8", "chinese"},
        {"", "", "zh_SG", "chinese"},
        {"", "", "zh_TW.UTF-8", "chinese_T"},
        {"", "", "zh_HK.UTF-8", "chinese_T"},
        {"", "", "en_US.UTF-8", "english"},
        {"", "", "en_GB", "english"},
        {"", "", "fr_FR.UTF-8", "french"},
        {"", "", "fr_CA.UTF-8@euro", "french"},
        {"", "", "ja_JP.UTF-8", "japanese"},
        {"", "", "de_DE.UTF-8", "english"},
        {"", "", "C", "english"},
        {"", "", "", "english"},
        {"", "ja_JP.UTF-8", "fr_FR.UTF-8", "japanese"},
        {"zh_TW.UTF-8", "ja_JP.UTF-8", "fr_FR.UTF-8", "chinese_T"},
    };
    // site.ini exists and has a [system] section, but no language.
    ASSERT_TRUE(WriteFile(dir_.file("config/site.ini"), "[system]\nlanguage=\nhttps=1\n"));
    for (const Case& c : cases) {
        // Labels each failure with the three variable values of its case.
        SCOPED_TRACE(testing::Message() << c.all << "|" << c.messages << "|" << c.lang);
        SetLocale(c.all, c.messages, c.lang);
        EXPECT_EQ(GetLanguageNameText(dir_.str().c_str()), c.expected);
    }
}

// A null folder makes the function read site.ini from the program's own config folder.
TEST_F(LanguageName, WithoutAFolderTheDataFolderIsRead) {
    ASSERT_TRUE(WriteFile(GetProgramPath("config/site.ini"), "[system]\nlanguage=japanese\n"));
    EXPECT_EQ(GetLanguageNameText(nullptr), "japanese");
    // The file is removed so that the locale decides the next call and later tests find no
    // site.ini.
    std::filesystem::remove(GetProgramPath("config/site.ini"));
    SetLocale("", "", "zh_CN.UTF-8");
    EXPECT_EQ(GetLanguageNameText(nullptr), "chinese");
}

// CopyLanguageName always returns the full length, 7 for "chinese"; it writes at most size bytes,
// adds no zero when size ≤ 7, pads with zeros up to size when larger, and writes nothing for size
// 0 or a null buffer.
TEST_F(LanguageName, CopiesLikeStrncpy) {
    SetLocale("", "", "zh_CN.UTF-8");
    char buffer[16];

    // The 'X' filler shows which bytes were written: with size 4 only "chin" lands and byte 4
    // keeps its 'X'.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(CopyLanguageName(dir_.str().c_str(), buffer, 4), 7);
    EXPECT_EQ(std::string(buffer, 5), "chinX");  // no terminating zero

    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(CopyLanguageName(dir_.str().c_str(), buffer, 7), 7);
    EXPECT_EQ(std::string(buffer, 8), "chineseX");

    std::memset(buffer, 'X', sizeof buffer);
    CopyLanguageName(dir_.str().c_str(), buffer, 10);
    EXPECT_EQ(std::string(buffer, 11), std::string("chinese\0\0\0X", 11));  // zero-filled to size

    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(CopyLanguageName(dir_.str().c_str(), buffer, 0), 7);
    EXPECT_EQ(buffer[0], 'X');
    EXPECT_EQ(CopyLanguageName(dir_.str().c_str(), nullptr, 16), 7);
}

}  // namespace
