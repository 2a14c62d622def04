// The text helpers of the request builders: value escaping (no value may
// break the request text or its header line), the batch path list and the
// scheme fix of endpoint URLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpText.h"

namespace {

using namespace std::string_literals;

TEST(HttpText, EscapesEveryCharacterThatCouldBreakTheTextOrTheHeader) {
    struct Case {
        std::string value;
        std::string escaped;
    };
    const std::vector<Case> cases = {
        {"plain/path.txt", "plain/path.txt"},
        {"a\\b", "a\\\\b"},
        {"it's", "it\\'s"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"line\r\nbreak", "line\\r\\nbreak"},
        {"tab\there", "tab\\there"},
        {"bell\x07", "bell\\u0007"},
        {"del\x7f", "del\\u007f"},
        {"\xe4\xb8\xad\xe6\x96\x87.txt", "\xe4\xb8\xad\xe6\x96\x87.txt"},  // UTF-8 stays raw
        {"cut\0after"s, "cut"},
    };
    for (const Case& c : cases) {
        std::string text = c.value;
        escapeJsonValue(text);
        EXPECT_EQ(text, c.escaped) << "value: " << c.value;
        EXPECT_EQ(escapedJsonValue(c.value), c.escaped);
    }
}

TEST(HttpText, HeaderSafeDropsControlCharacters) {
    EXPECT_EQ(headerSafe("tok\r\nX-Evil: 1"), "tokX-Evil: 1");
    EXPECT_EQ(headerSafe("abc"), "abc");
    EXPECT_EQ(headerSafe("a\tb"), "a\tb");
}

TEST(HttpText, PathListNeedsTwoListsOfEqualLength) {
    EXPECT_EQ(buildPathList({}, {}), "");
    EXPECT_EQ(buildPathList({"/a", "/b"}, {"1"}), "");
    EXPECT_EQ(buildPathList({"/a"}, {"1"}), "[{path:\"/a\",version:\"1\"}]");
    EXPECT_EQ(buildPathList({"/a\"b", "/c"}, {"1", "2"}),
              "[{path:\"/a\\\"b\",version:\"1\"},{path:\"/c\",version:\"2\"}]");
}

TEST(HttpText, SchemeFix) {
    struct Case {
        std::string url;
        bool https;
        std::string fixed;
    };
    const std::vector<Case> cases = {
        {"", true, ""},
        {"http://host:8080/uspace/file.action", true, "https://host:8080/uspace/file.action"},
        {"https://host/uspace/file.action", false, "http://host/uspace/file.action"},
        {"http://host/x", false, "http://host/x"},
        {"https://host/x", true, "https://host/x"},
        // A URL without a scheme keeps its host and port.
        {"host:8080/x", false, "http://host:8080/x"},
        {"host:8080/x", true, "https://host:8080/x"},
        // A scheme text later in the URL does not count as its scheme.
        {"ftp://host/?next=http://other", false, "http://host/?next=http://other"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixUrlScheme(c.url, c.https), c.fixed) << c.url << " https=" << c.https;
    }
}

TEST(HttpText, DecimalTexts) {
    EXPECT_EQ(UInt64ToWString(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(Int32ToWString(-5), "-5");
    EXPECT_EQ(NarrowLowBytes("proxy.example"), "proxy.example");
}

}  // namespace
