/*
 * Table-driven tests for LenientJsonParser. One table lists client-style texts that must parse;
 * each case reads one value by dotted path and compares its text. A second table lists texts that
 * must fail with an error naming a byte offset. A third test checks member order and value kinds.
 * Each case builds a fresh parser, so no error from an earlier case carries over.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/testserver/LenientJsonParser.h"

using tavlo::test::JsonValue;
using tavlo::test::LenientJsonParser;

namespace {

// expected is compared with text(): the decoded bytes for strings, the digits as written for
// numbers, and empty for other kinds, which is why the literal true case expects "".
struct Accepted {
    const char* name;
    std::string text;
    const char* path;      // dotted path of the value to check
    std::string expected;  // its text
};

// Request texts as the client writes them, and the value the server reads.
TEST(LenientJsonParserTest, AcceptsTheClientsRequestTexts) {
    const Accepted cases[] = {
        {"strict JSON", R"({"method":"listDir","params":{"path":"/a","userId":""}})", "params.path", "/a"},
        {"blank before closing brace", R"({"method":"getSystemVersion", "params":{} })", "method", "getSystemVersion"},
        {"unquoted key, apostrophe value", R"({"filePath":{path:'/a b.txt',"version":'3'}})", "filePath.path",
         "/a b.txt"},
        {"apostrophe version", R"({"filePath":{path:'/x',"version":'3'}})", "filePath.version", "3"},
        {"eight tabs after params", "{\"method\":\"copy\",\"params\":\t\t\t\t\t\t\t\t{\"destPath\":\"/d/\"}}",
         "params.destPath", "/d/"},
        {"unquoted destPath after a blank", R"({"params":{"userId":"", destPath:"/to"}})", "params.destPath", "/to"},
        {"escaped apostrophe in apostrophes", R"({"p":'it\'s'})", "p", "it's"},
        {"escaped apostrophe in quotes", R"({"p":"it\'s"})", "p", "it's"},
        {"doubled backslash", R"({"p":'a\\b'})", "p", "a\\b"},
        {"escaped quote", R"({"p":"say \"hi\""})", "p", "say \"hi\""},
        {"raw UTF-8 kept", "{\"p\":\"/\xe4\xb8\xad\xe6\x96\x87.txt\"}", "p", "/\xe4\xb8\xad\xe6\x96\x87.txt"},
        {"\\u escape decoded", R"({"p":"\u4e2d"})", "p", "\xe4\xb8\xad"},
        {"surrogate pair", R"({"p":"\ud83d\ude00"})", "p", "\xf0\x9f\x98\x80"},
        {"escaped control characters", R"({"p":"a\tb\nc"})", "p", "a\tb\nc"},
        {"escaped slash", R"({"p":"\/a"})", "p", "/a"},
        {"64-bit number kept as text", R"({"n":18446744073709551615})", "n", "18446744073709551615"},
        {"negative number", R"({"n":-1})", "n", "-1"},
        {"path list with unquoted keys", R"({"l":[{path:"/a",version:"1"},{path:"/b",version:"2"}]})", "l.1.path",
         "/b"},
        {"literal true", R"({"b":true})", "b", ""},
        {"empty string", R"({"s":""})", "s", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LenientJsonParser parser;
        JsonValue root;
        // A failing ASSERT returns from the whole test, so the cases after it in the table are not
        // run. The parser's message and the case name from SCOPED_TRACE appear in the output.
        ASSERT_TRUE(parser.parse(c.text, root)) << parser.error();
        const JsonValue* value = root.at(c.path);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text(), c.expected);
    }
}

struct Rejected {
    const char* name;
    std::string text;
};

TEST(LenientJsonParserTest, RejectsWhatTheClientMustNotSend) {
    // Each case breaks one rule. For example, the broken-open value fails because the string "/a"
    // ends and the parser then finds b where it expects ',' or '}'. The UTF-8 cases rely on the
    // whole-text check that runs before any token is read. Forty brackets pass the depth limit at
    // the 33rd.
    const Rejected cases[] = {
        {"empty text", ""},
        {"unterminated string", R"({"p":"abc})"},
        {"raw tab inside a string", "{\"p\":\"a\tb\"}"},
        {"raw line feed inside a string", "{\"p\":\"a\nb\"}"},
        {"unknown escape", R"({"p":"a\qb"})"},
        {"short \\u escape", R"({"p":"\u12"})"},
        {"lone surrogate", R"({"p":"\udc00"})"},
        {"NUL through \\u0000", R"({"p":"\u0000"})"},
        {"trailing comma in object", R"({"a":1,})"},
        {"trailing comma in array", R"({"a":[1,]})"},
        {"leading zero", R"({"a":01})"},
        {"fraction", R"({"a":1.5})"},
        {"plus sign", R"({"a":+1})"},
        {"duplicate key", R"({"a":1,"a":2})"},
        {"text after the document", R"({"a":1} x)"},
        {"second document", R"({"a":1}{"b":2})"},
        {"missing colon", R"({"a" 1})"},
        {"byte above 0x7F outside a string", "{\"a\":1,\xe4:2}"},
        {"a Latin-1 byte inside a string", "{\"p\":\"/caf\xe9.txt\"}"},
        {"a cut UTF-8 sequence inside a string", "{\"p\":\"/a\xe4\xb8\"}"},
        {"an overlong form inside a string", "{\"p\":\"/a\xc0\xaf\"}"},
        {"a surrogate written in UTF-8", "{\"p\":\"/a\xed\xa0\x80\"}"},
        {"unknown word", R"({"a":yes})"},
        {"a broken-open value (unescaped quote in a name)", R"({"path":"/a"b.txt","userId":""})"},
        {"nesting deeper than the limit", std::string(40, '[') + std::string(40, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LenientJsonParser parser;
        JsonValue root;
        EXPECT_FALSE(parser.parse(c.text, root));
        // Only the presence of the offset, as fail() formats it, is checked; the exact message and
        // offset are not compared.
        EXPECT_NE(parser.error().find("at byte"), std::string::npos) << parser.error();
    }
}

TEST(LenientJsonParserTest, KeepsMemberOrderAndKinds) {
    LenientJsonParser parser;
    JsonValue root;
    // b comes first in the text, so members()[0] being b shows that members keep the order they
    // were written in, not sorted order.
    ASSERT_TRUE(parser.parse(R"({"b":"1","a":1,"c":null,"d":false})", root));
    ASSERT_EQ(root.members().size(), 4u);
    EXPECT_EQ(root.members()[0].first, "b");
    EXPECT_TRUE(root.find("b")->isString());
    EXPECT_TRUE(root.find("a")->isNumber());
    EXPECT_TRUE(root.find("c")->isNull());
    EXPECT_TRUE(root.find("d")->isBool());
    // The number 1 converts to an optional holding 1, so the comparison is made against the
    // contained value.
    EXPECT_EQ(root.find("a")->asUInt64(), 1u);
}

}  // namespace
