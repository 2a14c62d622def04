// Short text helpers: trimming, replacing, lowering, numbers and byte sizes.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "store/HelperText.h"

namespace {

// TrimChar strips the given byte from both ends in place and keeps it inside, so "//a/b//" keeps
// its middle slash and a text made only of that byte ends empty; the multibyte character survives
// because only the single byte ' ' is matched.
TEST(HelperText, TrimChar) {
    struct Row {
        std::string in;
        char c;
        std::string out;
    } rows[] = {
        {"//a/b//", '/', "a/b"}, {"////", '/', ""}, {"", '/', ""}, {"a", '/', "a"}, {" 文 ", ' ', "文"},
    };
    for (Row& r : rows) {
        // The copy is trimmed so that r.in stays intact for the failure message.
        std::string text = r.in;
        TrimChar(text, r.c);
        EXPECT_EQ(text, r.out) << r.in;
    }
}

// The last row shows that both the searched and the inserted texts are matched as byte sequences,
// so multibyte UTF-8 works like ASCII.
TEST(HelperText, ReplaceAll) {
    struct Row {
        std::string text, from, to, out;
    } rows[] = {
        {"a//b", "//", "/", "a/b"},
        {"///", "//", "/", "//"},  // the scan goes on behind the inserted text
        {"a", "a", "aa", "aa"},    // a replacement holding the searched text ends
        {"abc", "", "x", "abc"},   // nothing to search for
        {"x.x.x", ".", "\\.", "x\\.x\\.x"},
        {"/文档/文档", "文档", "doc", "/doc/doc"},
    };
    for (const Row& r : rows) EXPECT_EQ(ReplaceAll(r.text, r.from, r.to), r.out) << r.text;
}

// Only A to Z are lowered; the UTF-8 bytes of "Ä" and "É" lie above 0x7F and stay as they are.
TEST(HelperText, LowerAsciiOnly) { EXPECT_EQ(ToLowerAscii("ABC xyz/Ä/ÉCOLE/文"), "abc xyz/Ä/École/文"); }

TEST(HelperText, Numbers) {
    EXPECT_EQ(IntToWString(0), "0");
    EXPECT_EQ(IntToWString(-5), "-5");
    EXPECT_EQ(IntToWString(1234567), "1234567");
    // INT_MIN has no positive counterpart in int, yet its digits must still come out whole.
    EXPECT_EQ(IntToWString(INT_MIN), "-2147483648");
}

TEST(HelperText, CodePagesAreUtf8) {
    EXPECT_EQ(WideToAnsi("报告 😀"), "报告 😀");
    EXPECT_EQ(AnsiToWide("报告 😀"), "报告 😀");
    EXPECT_EQ(WideToAnsi(""), "");
}

// The unit steps up by 1024 at a time, with two decimals: 1536 / 1024 = 1.5 gives "1.50K", and
// 3435973837 / 1024³ = 3.2 gives "3.20G".
TEST(HelperText, FormatByteSize) {
    struct Row {
        std::int64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0.00B"},
        {512, "512.00B"},
        {1023, "1023.00B"},
        {1024, "1.00K"},
        {1536, "1.50K"},
        {1048576, "1.00M"},
        {3435973837LL, "3.20G"},
        {5LL * 1024 * 1024 * 1024 * 1024, "5120.00G"},  // no unit above G
        {-2048, "-2048.00B"},
    };
    for (const Row& r : rows) EXPECT_EQ(FormatByteSize(r.bytes), r.text) << r.bytes;
}

}  // namespace
