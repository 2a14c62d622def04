/*
 * Checks WebFrontEnd's address building the way a browser reads the result. QueryOf parses an
 * address strictly and Value fully decodes one query item, so each test compares decoded values
 * with its inputs rather than raw escaped text. UrlEncode is checked byte by byte, while LoginUrl
 * and FileUrl are checked by sending awkward values through and reading them back from the parsed
 * query.
 */
#include "app/mainwindow/WebFrontEnd.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

namespace {

// The query of an address as a browser (and the web front end) reads it.
QUrlQuery QueryOf(const std::string& url) {
    // StrictMode treats characters not allowed in a URL as an error, so the EXPECT flags an
    // address a browser would have to repair.
    QUrl parsed = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    EXPECT_TRUE(parsed.isValid()) << url;
    return QUrlQuery(parsed);
}

std::string Value(const QUrlQuery& query, const char* key) {
    // FullyDecoded turns escapes back into characters, e.g. "a%26b%3Dc" reads as "a&b=c", so
    // results compare directly with the original value.
    return query.queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

// The second argument names extra characters to escape. The fixed set, controls such as tab, \x01
// and \x7f, and each UTF-8 byte of non-ASCII text are always escaped. The string with controls
// gives its length, 6, explicitly.
TEST(WebFrontEnd, UrlEncodeKeepsUnreservedAndEscapesTheFixedSetControlsAndHighBytes) {
    struct Case {
        std::string in;
        std::string extra;
        std::string out;
    } cases[] = {
        {"aZ09-._~", "", "aZ09-._~"},
        {"%<>{}|\\\"^`", "", "%25%3C%3E%7B%7D%7C%5C%22%5E%60"},
        {std::string("a b\t\x01\x7f", 6), "", "a%20b%09%01%7F"},
        {"文", "", "%E6%96%87"},
        {"a&b=c/d:e", "", "a&b=c/d:e"},  // without extras the query's own separators stay
        {"a&b=c/d:e", "&=", "a%26b%3Dc/d:e"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WebFrontEnd::UrlEncode(c.in, c.extra), c.out) << c.in;
}

TEST(WebFrontEnd, EveryValueOfTheLogInAddressComesBackAsGiven) {
    // Each value holds a query separator or escape character ("&", "=", "+", "#", "%", "?", ";")
    // or non-ASCII text. The empty string checks that an empty value still yields its item.
    const std::string awkward[] = {"alice", "a&b=c", "x y+z", "#frag", "50%", "张三", "a|b\\c\"d", "?q;r", "[v6]", ""};
    for (const std::string& v : awkward) {
        const std::string url =
            WebFrontEnd::LoginUrl("http://drive.example/", v, v + "-tok", "http://drive.example/p?x=1&y=2");
        // rfind at position 0 is a prefix test: "login.html" follows the base, and username comes
        // first.
        ASSERT_EQ(url.rfind("http://drive.example/login.html?username=", 0), 0u) << url;
        QUrlQuery q = QueryOf(url);
        // Exactly three items shows that nothing leaked unescaped. An unescaped "a&b=c", or the
        // "&" inside the url value, would split into more items.
        EXPECT_EQ(q.queryItems().size(), 3) << url;
        EXPECT_EQ(Value(q, "username"), v) << url;
        EXPECT_EQ(Value(q, "token"), v + "-tok") << url;
        EXPECT_EQ(Value(q, "url"), "http://drive.example/p?x=1&y=2") << url;
    }
    // The menu's address ends with an empty page.
    EXPECT_EQ(WebFrontEnd::LoginUrl("http://h/", "u", "t"), "http://h/login.html?username=u&token=t&url=");
}

// In these cases a folder path loses its trailing slash ("/docs/" becomes "/docs") but the root
// "/" stays. Type is "1" or "2" following the item's first flag, and othershare appears only where
// an owner id is given.
TEST(WebFrontEnd, TheFileAddressCarriesPathShareAndOwnerAsSeparateEscapedValues) {
    struct Case {
        WebFrontEnd::PathInfo info;
        std::string path;  // expected value of "path"
        const char* type;
        bool other;
    } cases[] = {
        {{false, "/docs/a b.txt", "0", ""}, "/docs/a b.txt", "1", false},
        {{true, "/docs/", "0", ""}, "/docs", "2", false},
        {{true, "/", "0", ""}, "/", "2", false},
        {{false, "/x&shareId=9/y#1.txt", "12", ""}, "/x&shareId=9/y#1.txt", "1", false},
        {{true, "/共享/报告 2024", "s&1", "u=7"}, "/共享/报告 2024", "2", true},
        {{false, "/100%+1.txt", "", ""}, "/100%+1.txt", "1", false},
    };
    for (const auto& c : cases) {
        // The username and token carry "&", "=" and "+", which would leak an "admin" item or
        // change the token if left unescaped.
        const std::string url = WebFrontEnd::FileUrl("https://drive.example/", "bob&admin=1", "t+k", c.info);
        QUrlQuery q = QueryOf(url);
        EXPECT_EQ(Value(q, "username"), "bob&admin=1") << url;
        EXPECT_EQ(Value(q, "token"), "t+k") << url;
        EXPECT_EQ(Value(q, "url"), "https://drive.example/file/file.html") << url;
        EXPECT_EQ(Value(q, "path"), c.path) << url;
        EXPECT_EQ(Value(q, "shareId"), c.info.shareId) << url;
        EXPECT_EQ(Value(q, "type"), c.type) << url;
        EXPECT_EQ(q.hasQueryItem("othershare"), c.other) << url;
        if (c.other) {
            EXPECT_EQ(Value(q, "otherUserId"), c.info.ownerId) << url;
        }
        EXPECT_FALSE(q.hasQueryItem("admin")) << url;
        // No raw space reaches the address, even for paths containing spaces.
        EXPECT_EQ(url.find(' '), std::string::npos);
    }
    // An item the server does not know opens nothing.
    EXPECT_EQ(WebFrontEnd::FileUrl("http://h/", "u", "t", {}), "");
}

}  // namespace
