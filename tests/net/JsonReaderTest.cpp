// The JSON reader of server replies: the grammar it accepts and rejects, the
// tree it builds (texts kept as written), the label lookup by prefix and
// depth first, the typed values, and the limits that keep a hostile reply
// harmless.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "net/JsonReader.h"
#include "net/JsonTree.h"

namespace {

using namespace std::string_literals;

// Parses text and frees the tree at the end of the scope.
struct Parsed {
    // Both the result and the root are kept; root stays nullptr when the parse fails, and freeTree
    // takes that.
    explicit Parsed(const std::string& text) { result = JsonReader::parse(text, root); }
    ~Parsed() { JsonReader::freeTree(root); }
    // Copying is deleted so each tree is freed by exactly one destructor.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    // Returns the label node, not its value: the value is label->child(), which JsonReader::text
    // and the to* readers read through the label.
    const JsonNode* label(const std::string& name) const { return JsonReader::findLabel(root, name); }

    int result = 0;
    JsonNode* root = nullptr;
};

// Follows child() and then next() through the siblings, so the list is in document order.
std::vector<const JsonNode*> children(const JsonNode* node) {
    std::vector<const JsonNode*> list;
    for (const JsonNode* c = node->child(); c; c = c->next()) list.push_back(c);
    return list;
}

std::string nodeText(const JsonNode* node) {
    return node && node->text() ? std::string(node->text(), node->length()) : "<none>";
}

// expected is a reader result code: 1 for a complete document, 2 when the text ended early, 4 for
// a malformed one, 7 for an illegal character.
struct GrammarCase {
    std::string text;
    int expected;
};

class JsonGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(JsonGrammar, GivesTheResultCode) {
    testing::internal::CaptureStdout();  // the "defaulted" diagnostics
    Parsed parsed(GetParam().text);
    // The captured text is dropped; only its own test checks it.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(parsed.result, GetParam().expected) << "text: " << GetParam().text;
    // A root exists exactly when the result is kParseOk, so a failed parse never leaves a partial
    // tree behind.
    EXPECT_EQ(parsed.root != nullptr, parsed.result == JsonReader::kParseOk);
}

// Note the pairs that differ only in whether the text ended: "[1." is 2 but "[1.]" is 7, "[-" is 2
// but "[-]" is 7, and "" is 2 while "   " is 4. A trailing comma passes in arrays only, and a
// scalar at the top is malformed.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonGrammar,
    testing::Values(
        // Complete documents, with white space around them.
        GrammarCase{"{}", 1}, GrammarCase{"[]", 1}, GrammarCase{" \t\r\n{} \n", 1}, GrammarCase{"  [ ]  ", 1},
        GrammarCase{R"({"a":-0.5e+3})", 1}, GrammarCase{R"([0,-0,1e5,1E-5,2.50,-12.5e+07])", 1},
        GrammarCase{R"({"a":[1,{"b":null}],"c":{},"d":true,"e":false,"f":"x"})", 1},
        GrammarCase{R"(["\"\\\/\b\f\n\r\t\u4e2D"])", 1}, GrammarCase{"[\"\xE4\xB8\xAD\xC3\xA9\"]", 1},
        GrammarCase{"[1,2,]", 1},         // a trailing comma is accepted in arrays
        GrammarCase{"{}\0trailing"s, 1},  // the text ends at its first NUL byte
        GrammarCase{"[1 ,2\t]", 1},
        // The text ended before the document was complete.
        GrammarCase{"", 2}, GrammarCase{"{", 2}, GrammarCase{"[", 2}, GrammarCase{R"({"a")", 2},
        GrammarCase{R"({"a":)", 2}, GrammarCase{R"({"a":1)", 2}, GrammarCase{"[1", 2}, GrammarCase{R"(["abc)", 2},
        GrammarCase{R"(["a\)", 2}, GrammarCase{R"(["\u12)", 2}, GrammarCase{"[tr", 2}, GrammarCase{"[1,", 2},
        GrammarCase{R"({"a":{"b":[])", 2}, GrammarCase{"[-", 2}, GrammarCase{"[1.", 2}, GrammarCase{"[1e", 2},
        // Malformed: tokens out of place, text after the document, no document.
        GrammarCase{"   ", 4}, GrammarCase{"{}x", 4}, GrammarCase{"{}{}", 4}, GrammarCase{"[]]", 4},
        GrammarCase{"1", 4}, GrammarCase{R"("a")", 4}, GrammarCase{"true", 4}, GrammarCase{"x", 4},
        GrammarCase{"\xEF\xBB\xBF{}", 4},  // a byte-order mark is not white space
        GrammarCase{R"({"a":1,})", 4},     // no trailing comma in objects
        GrammarCase{"[1 2]", 4}, GrammarCase{R"({"a" 1})", 4}, GrammarCase{"{1:2}", 4}, GrammarCase{"{,}", 4},
        GrammarCase{"{x}", 4}, GrammarCase{"[1}", 4}, GrammarCase{R"({"a":1])", 4}, GrammarCase{"[truex]", 4},
        GrammarCase{R"({"a"::1})", 4}, GrammarCase{"[:]", 4},
        // An illegal character where a label or a value was expected.
        GrammarCase{"[01]", 7}, GrammarCase{"[1.]", 7}, GrammarCase{"[.5]", 7}, GrammarCase{"[+1]", 7},
        GrammarCase{"[-]", 7}, GrammarCase{"[1e]", 7}, GrammarCase{"[0x1]", 7}, GrammarCase{"[1:2]", 7},
        GrammarCase{R"(["\q"])", 7}, GrammarCase{R"(["\u12G4"])", 7}, GrammarCase{"[\"a\nb\"]", 7},
        GrammarCase{"[\"a\tb\"]", 7}, GrammarCase{R"({"a":tru})", 7}, GrammarCase{R"({"a":nul})", 7},
        GrammarCase{R"({"a":1,x})", 7}, GrammarCase{R"({"a":'b'})", 7}, GrammarCase{"[\x80]", 7}));

TEST(JsonReader, KeepsTheTextsAsWritten) {
    Parsed parsed(R"({"n":-0.5e+3,"u":"\u4e2D","s":"a\/b","q":"x\"y","e":"","raw":")"
                  "\xE4\xB8\xAD"
                  R"("})");
    ASSERT_EQ(parsed.result, 1);
    // The label's child is the value node; its text is the number as written, exponent sign
    // included.
    const JsonNode* n = parsed.label("n")->child();
    EXPECT_EQ(n->type(), kJsonNumber);
    EXPECT_EQ(nodeText(n), "-0.5e+3");
    EXPECT_EQ(JsonReader::text(parsed.label("u")), "\\u4e2D");
    EXPECT_EQ(JsonReader::text(parsed.label("s")), "a\\/b");
    EXPECT_EQ(JsonReader::text(parsed.label("q")), "x\\\"y");
    // An empty string is still a string node, and its text is empty rather than missing.
    EXPECT_EQ(parsed.label("e")->child()->type(), kJsonString);
    EXPECT_EQ(JsonReader::text(parsed.label("e")), "");
    EXPECT_EQ(JsonReader::wideText(parsed.label("raw")), "\xE4\xB8\xAD");
}

TEST(JsonReader, BuildsTheTreeInDocumentOrder) {
    Parsed parsed(R"({"a":1,"b":[true,false,null,"s",{}],"c":{"d":2}})");
    ASSERT_EQ(parsed.result, 1);
    const JsonNode* root = parsed.root;
    EXPECT_EQ(root->type(), kJsonObject);
    EXPECT_EQ(root->parent(), nullptr);
    // Each member is one label node, a string child of the object, whose single child is the
    // value.
    const auto labels = children(root);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(nodeText(labels[0]), "a");
    EXPECT_EQ(nodeText(labels[1]), "b");
    EXPECT_EQ(nodeText(labels[2]), "c");
    EXPECT_EQ(labels[1]->previous(), labels[0]);
    EXPECT_EQ(root->lastChild(), labels[2]);
    for (const JsonNode* label : labels) {
        EXPECT_EQ(label->type(), kJsonString);
        EXPECT_EQ(label->parent(), root);
        ASSERT_NE(label->child(), nullptr);
        EXPECT_EQ(label->child(), label->lastChild());  // one value per label
        EXPECT_EQ(label->child()->parent(), label);
    }
    // Array elements hang directly under the array node, with no label nodes between.
    const auto elements = children(labels[1]->child());
    ASSERT_EQ(elements.size(), 5u);
    EXPECT_EQ(elements[0]->type(), kJsonTrue);
    EXPECT_EQ(elements[1]->type(), kJsonFalse);
    EXPECT_EQ(elements[2]->type(), kJsonNull);
    EXPECT_EQ(elements[3]->type(), kJsonString);
    EXPECT_EQ(elements[4]->type(), kJsonObject);
    // Literals carry no text; strings, numbers and labels do.
    EXPECT_EQ(elements[0]->text(), nullptr);
    EXPECT_EQ(elements[4]->parent(), labels[1]->child());
}

// Every link agrees with the others: a child's parent, a next's previous,
// the last child by walking; returns the nodes seen.
int checkLinks(const JsonNode* node) {
    // Counts this node and every node below it, checking on the way that previous() matches the
    // walk and that lastChild() is the final sibling, or nullptr when there are none.
    int seen = 1;
    const JsonNode* before = nullptr;
    for (const JsonNode* c = node->child(); c; c = c->next()) {
        EXPECT_EQ(c->parent(), node);
        EXPECT_EQ(c->previous(), before);
        seen += checkLinks(c);
        before = c;
    }
    EXPECT_EQ(node->lastChild(), before);
    return seen;
}

TEST(JsonReader, LinksAgreeInEveryShapeOfDocument) {
    struct Case {
        const char* text;
        int nodes;
    };
    // Counts include label nodes. E.g. [[],{},[[]],{"a":{}}]: the root 1, [] 1, {} 1, [[]] 2 and
    // {"a":{}} 3 (object, label, value) make 8.
    const Case cases[] = {
        {"{}", 1},
        {"[]", 1},
        {R"([[],{},[[]],{"a":{}}])", 8},
        {R"({"a":[1,[2,[3,{"b":[]}]]],"c":{"d":{"e":"f"}},"g":null})", 19},
        {R"([{"a":1},{"a":2},3,"x",true,false,null,[{}]])", 14},
    };
    for (const Case& c : cases) {
        Parsed parsed(c.text);
        ASSERT_EQ(parsed.result, 1) << c.text;
        // The root has no siblings.
        EXPECT_EQ(parsed.root->next(), nullptr) << c.text;
        EXPECT_EQ(parsed.root->previous(), nullptr) << c.text;
        EXPECT_EQ(checkLinks(parsed.root), c.nodes) << c.text;
    }
}

TEST(JsonReader, ACutValueLeavesItsLabelWithoutOne) {
    Parsed parsed(R"({"a":{"x":1},"b":[1,2,3],"c":2})");
    ASSERT_EQ(parsed.result, 1);
    // The value of the first label "a", the object {"x":1}.
    JsonNode* value = parsed.root->child()->child();
    // freeTree unlinks the subtree from its parent before freeing it, so "a" is left with no
    // child, findLabel no longer reaches "x", and the text of "a" is empty.
    JsonReader::freeTree(value);
    EXPECT_EQ(parsed.root->child()->child(), nullptr);
    EXPECT_EQ(parsed.label("x"), nullptr);  // no longer below "a"
    EXPECT_EQ(JsonReader::text(parsed.label("a")), "");
    // Elements cut from the middle and the end of an array.
    JsonNode* array = parsed.label("b")->child();
    // The element 2, between 1 and 3; once it is gone, lastChild() must still reach 3.
    JsonNode* middle = array->child()->next();
    JsonReader::freeTree(middle);
    JsonNode* last = array->lastChild();
    JsonReader::freeTree(last);
    const auto elements = children(array);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(nodeText(elements[0]), "1");
    EXPECT_EQ(array->lastChild(), elements[0]);
    // Left are the root, label a, label b with its array and 1, and label c with 2: 1 + 1 + 3 + 2
    // = 7.
    EXPECT_EQ(checkLinks(parsed.root), 7);
    EXPECT_EQ(JsonReader::toInt(parsed.label("c")), 2);
}

TEST(JsonReader, ArrayWithTrailingCommaHoldsTheElementsBeforeIt) {
    // The comma after 2 adds no empty element.
    Parsed parsed("[1,2,]");
    ASSERT_EQ(parsed.result, 1);
    const auto elements = children(parsed.root);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(nodeText(elements[0]), "1");
    EXPECT_EQ(nodeText(elements[1]), "2");
}

TEST(JsonReader, UnexpectedTokenWritesTheDiagnosticLine) {
    testing::internal::CaptureStdout();
    Parsed parsed("[1 2]");
    // The reader prints this exact line for "[1 2]" and returns 4.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "state 9: defaulted\n");
    EXPECT_EQ(parsed.result, 4);
}

TEST(JsonReader, FindLabelMatchesTheFirstLabelThatBeginsWithTheName) {
    struct Case {
        const char* text;
        const char* name;
        const char* label;  // the label found, or nullptr
        const char* value;
    };
    // Matching is by prefix, depth first in document order: "size" finds "sizeX" when that comes
    // first, a nested object is searched before later siblings, a matching label is returned
    // without searching its value, arrays are skipped, and the empty name matches the first label.
    const Case cases[] = {
        {R"({"sizeX":1,"size":2})", "size", "sizeX", "1"},
        {R"({"size":2,"sizeX":1})", "size", "size", "2"},
        {R"({"sharedId":"7","share":1})", "share", "sharedId", "7"},
        {R"({"linkId":"9"})", "link", "linkId", "9"},
        {R"({"errorCode":0,"result":{"userId":7}})", "userId", "userId", "7"},
        // Depth first: a member of an earlier nested object wins over a later one.
        {R"({"a":{"x":1},"x":2})", "x", "x", "1"},
        {R"({"a":{"b":{"x":1}},"c":{"x":2}})", "x", "x", "1"},
        // A label that matches is returned without looking into its value.
        {R"({"resultX":{"result":1},"result":2})", "result", "resultX", nullptr},
        // Arrays are not searched.
        {R"({"a":[{"x":1}],"x":2})", "x", "x", "2"},
        {R"({"a":[{"x":1}]})", "x", nullptr, nullptr},
        {R"({"siz":1})", "size", nullptr, nullptr},
        {R"({})", "a", nullptr, nullptr},
        // Labels keep their escapes, so an escaped label does not match.
        {R"({"user\u0049d":1})", "userId", nullptr, nullptr},
        {R"({"first":1,"second":2})", "", "first", "1"},
    };
    for (const Case& c : cases) {
        Parsed parsed(c.text);
        ASSERT_EQ(parsed.result, 1) << c.text;
        const JsonNode* label = parsed.label(c.name);
        if (!c.label) {
            EXPECT_EQ(label, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(label, nullptr) << c.text;
        EXPECT_EQ(nodeText(label), c.label) << c.text;
        // A null value skips the text check, for a label whose value is an object.
        if (c.value) {
            EXPECT_EQ(JsonReader::text(label), c.value) << c.text;
        }
    }
}

TEST(JsonReader, FindLabelNeedsAnObject) {
    Parsed array(R"(["x",{"x":1}])");
    ASSERT_EQ(array.result, 1);
    // An array root is not searched even though it holds an object with "x", and nullptr gives
    // nullptr.
    EXPECT_EQ(JsonReader::findLabel(array.root, "x"), nullptr);
    EXPECT_EQ(JsonReader::findLabel(nullptr, "x"), nullptr);
    // An object element of an array is searched when it is given.
    const JsonNode* label = JsonReader::findLabel(array.root->lastChild(), "x");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(JsonReader::toInt(label), 1);
}

TEST(JsonReader, IntegersReadTheLeadingDigits) {
    struct Case {
        const char* value;  // the member's value as written in the reply
        std::int64_t asInt;
        std::int64_t asInt64;
        std::uint32_t asUnsigned;
    };
    // toInt clamps to INT_MIN..INT_MAX and toInt64 stops at INT64_MAX. toUnsigned wraps negatives
    // that fit 32 bits modulo 2^32 (-5 gives 4294967296 - 5 = 4294967291) but gives 4294967295
    // beyond 32 bits either way. Strings are read too: leading space and '+' are skipped, reading
    // stops at the first non-digit, and no digits give 0.
    const Case cases[] = {
        {R"("12abc")", 12, 12, 12u},
        {"1.9", 1, 1, 1u},
        {R"(" 7")", 7, 7, 7u},
        {R"("123")", 123, 123, 123u},
        {"123", 123, 123, 123u},
        {"-5", -5, -5, 4294967291u},
        {R"("+5")", 5, 5, 5u},
        {"null", 0, 0, 0u},
        {R"("")", 0, 0, 0u},
        {R"("abc")", 0, 0, 0u},
        {"true", 0, 0, 0u},
        {"{}", 0, 0, 0u},
        {"12345678901234567", INT_MAX, 12345678901234567LL, 4294967295u},
        {"-12345678901234567", INT_MIN, -12345678901234567LL, 4294967295u},
        {"2147483648", INT_MAX, 2147483648LL, 2147483648u},
        {"-2147483648", INT_MIN, -2147483648LL, 2147483648u},
        {"4294967295", INT_MAX, 4294967295LL, 4294967295u},
        {"99999999999999999999", INT_MAX, INT64_MAX, 4294967295u},
        {"-1", -1, -1, 4294967295u},
    };
    for (const Case& c : cases) {
        // Each value becomes the member v of an object, so all four readers see the same written
        // form.
        Parsed parsed(std::string(R"({"v":)") + c.value + "}");
        ASSERT_EQ(parsed.result, 1) << c.value;
        const JsonNode* label = parsed.label("v");
        EXPECT_EQ(JsonReader::toInt(label), c.asInt) << c.value;
        // toLong gives the same results as toInt in every row, clamping included.
        EXPECT_EQ(JsonReader::toLong(label), c.asInt) << c.value;
        EXPECT_EQ(JsonReader::toInt64(label), c.asInt64) << c.value;
        EXPECT_EQ(JsonReader::toUnsigned(label), c.asUnsigned) << c.value;
    }
    // A missing label reads as 0.
    EXPECT_EQ(JsonReader::toInt(nullptr), 0);
    EXPECT_EQ(JsonReader::toInt64(nullptr), 0);
}

TEST(JsonReader, OnlyTheLiteralTrueIsTrue) {
    Parsed parsed(R"({"t":true,"f":false,"s":"true","one":1,"n":null,"o":{"x":true}})");
    ASSERT_EQ(parsed.result, 1);
    EXPECT_TRUE(JsonReader::isTrue(parsed.label("t")));
    EXPECT_FALSE(JsonReader::isTrue(parsed.label("f")));
    // The string "true" and the number 1 are not true; only the literal is.
    EXPECT_FALSE(JsonReader::isTrue(parsed.label("s")));
    EXPECT_FALSE(JsonReader::isTrue(parsed.label("one")));
    EXPECT_FALSE(JsonReader::isTrue(parsed.label("n")));
    EXPECT_FALSE(JsonReader::isTrue(parsed.label("o")));
    EXPECT_FALSE(JsonReader::isTrue(parsed.label("missing")));
}

TEST(JsonReader, TextOfValuesWithoutText) {
    Parsed parsed(R"({"n":null,"t":true,"f":false,"o":{"x":1},"a":[1]})");
    ASSERT_EQ(parsed.result, 1);
    for (const char* name : {"n", "t", "f", "o", "a", "missing"}) {
        // Values with no text and a missing label all read as the empty string.
        EXPECT_EQ(JsonReader::text(parsed.label(name)), "") << name;
    }
    EXPECT_EQ(JsonReader::text(nullptr), "");
}

TEST(JsonReader, ErrorMessageOfAReply) {
    Parsed failed(R"({"errorCode":60001,"errorMessage":"no \/ space"})");
    ASSERT_EQ(failed.result, 1);
    // The message keeps its escape, as every other text does.
    EXPECT_EQ(JsonReader::errorMessage(failed.root), "no \\/ space");
    Parsed ok(R"({"errorCode":0})");
    // With no errorMessage member the result is empty.
    EXPECT_EQ(JsonReader::errorMessage(ok.root), "");
    EXPECT_EQ(JsonReader::errorMessage(nullptr), "");
}

TEST(JsonReader, FreeTreeCutsOutASubtree) {
    Parsed parsed(R"({"a":1,"b":2,"c":3,"d":4})");
    ASSERT_EQ(parsed.result, 1);
    JsonNode* b = parsed.root->child()->next();
    // freeTree takes the pointer by reference and sets it to nullptr after unlinking "b".
    JsonReader::freeTree(b);
    EXPECT_EQ(b, nullptr);
    // Cutting the first and the last label leaves "c" alone, so the links must be mended at both
    // ends.
    JsonNode* first = parsed.root->child();
    JsonReader::freeTree(first);
    JsonNode* last = parsed.root->lastChild();
    JsonReader::freeTree(last);
    const auto labels = children(parsed.root);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(nodeText(labels[0]), "c");
    EXPECT_EQ(parsed.root->lastChild(), labels[0]);
    EXPECT_EQ(labels[0]->previous(), nullptr);
    EXPECT_EQ(labels[0]->next(), nullptr);
    EXPECT_EQ(parsed.label("a"), nullptr);
    EXPECT_EQ(JsonReader::toInt(parsed.label("c")), 3);

    JsonNode* none = nullptr;
    JsonReader::freeTree(none);  // harmless
}

// depth openings then depth closings: nested(2, '[', ']') is "[[]]".
std::string nested(int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); }

// depth objects, each but the innermost holding the next under "a": nestedObjects(3) is
// {"a":{"a":{}}}.
std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth - 1; ++i) text += R"({"a":)";
    text += "{}";
    text += std::string(depth - 1, '}');
    return text;
}

TEST(JsonReader, NestingIsLimited) {
    const int limit = JsonReader::kMaxDepth;
    struct Case {
        std::string text;
        int expected;
    };
    // kMaxDepth levels pass and one more fails with kParseNoMemory, for arrays and objects alike.
    // A million open brackets fail on the depth limit before the text ends, so the result is not
    // 2; the braces fail at the second one, which stands where a label was expected.
    const Case cases[] = {
        {nested(limit, '[', ']'), 1},
        {nested(limit + 1, '[', ']'), JsonReader::kParseNoMemory},
        {nestedObjects(limit), 1},
        {nestedObjects(limit + 1), JsonReader::kParseNoMemory},
        // Far deeper than any stack would take, open and never closed.
        {std::string(1000000, '['), JsonReader::kParseNoMemory},
        {std::string(200000, '{'), 4},  // "{{": a label was expected
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        Parsed parsed(c.text);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(parsed.result, c.expected) << "length " << c.text.size();
    }
    // The lookups descend the deepest document the reader takes.
    Parsed deepest(nestedObjects(limit));
    EXPECT_NE(deepest.label("a"), nullptr);
    EXPECT_EQ(deepest.label("b"), nullptr);
}

TEST(JsonReader, ReadsHugeArraysAndLongTexts) {
    const int count = 200000;
    std::string text = R"({"errorCode":0,"result":[)";
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += R"({"name":"f)" + std::to_string(i) + R"(","size":)" + std::to_string(i) + "}";
    }
    text += "]}";
    Parsed parsed(text);
    ASSERT_EQ(parsed.result, 1);
    const JsonNode* result = parsed.label("result")->child();
    int seen = 0;
    for (const JsonNode* element = result->child(); element; element = element->next(), ++seen) {
        // Only elements whose index is a multiple of 9973 are checked, while the loop still counts
        // all of them.
        if (seen % 9973 == 0) {
            EXPECT_EQ(JsonReader::text(JsonReader::findLabel(element, "name")), "f" + std::to_string(seen));
            EXPECT_EQ(JsonReader::toInt(JsonReader::findLabel(element, "size")), seen);
        }
    }
    EXPECT_EQ(seen, count);

    // A string of 5 MiB + 3 bytes and a number of 1 MiB digits; text returns a number's digits as
    // written too.
    const std::string longText(5 * 1024 * 1024 + 3, 'x');
    const std::string longNumber(1024 * 1024, '7');
    Parsed big(R"({"s":")" + longText + R"(","n":)" + longNumber + "}");
    ASSERT_EQ(big.result, 1);
    EXPECT_EQ(JsonReader::text(big.label("s")), longText);
    EXPECT_EQ(JsonReader::text(big.label("n")), longNumber);
}

// The elements parseStreamed handed on: the text of each one's "n", or
// its own text for a scalar element.
struct Streamed {
    int result = 0;
    // What is left of the document besides the streamed elements; stays nullptr when the parse
    // fails.
    JsonTree rest;
    std::vector<std::string> elements;
};

// Captures stdout around the parse and records the elements in the order the callback sees them.
Streamed stream(const std::string& text, const std::string& label) {
    Streamed s;
    testing::internal::CaptureStdout();
    s.result = JsonReader::parseStreamed(
        text, label,
        [&](const JsonNode* element) {
            // Each element is handed on detached from its siblings, so next() is nullptr even for
            // the first of several.
            EXPECT_EQ(element->next(), nullptr);
            const JsonNode* n = JsonReader::findLabel(element, "n");
            s.elements.push_back(n ? JsonReader::text(n) : nodeText(element));
        },
        s.rest);
    testing::internal::GetCapturedStdout();
    return s;
}

TEST(JsonReader, StreamsTheArrayThatFindLabelFinds) {
    struct Case {
        const char* text;
        std::vector<std::string> elements;
    };
    // The streamed array is the value of the label findLabel would return. When that label's value
    // is no array, nothing is streamed and later labels are not tried; a root array streams
    // nothing. Every row still returns kParseOk.
    const Case cases[] = {
        {R"({"errorCode":0,"result":[{"n":"a"},{"n":"b"},7,"s",[1]]})", {"a", "b", "7", "s", "<none>"}},
        // The first label that begins with the name, depth first, outside arrays.
        {R"({"resultCount":[{"n":"x"}],"result":[{"n":"y"}]})", {"x"}},
        {R"({"a":{"result":[{"n":"inner"}]},"result":[{"n":"outer"}]})", {"inner"}},
        {R"({"a":[{"result":[{"n":"in array"}]}],"result":[{"n":"y"}]})", {"y"}},
        // A label whose value is no array streams nothing, and no later one does.
        {R"({"result":{"x":[{"n":"no"}]},"resultB":[{"n":"no"}]})", {}},
        {R"({"result":[]})", {}},
        {R"([{"result":[{"n":"no"}]}])", {}},
    };
    for (const Case& c : cases) {
        const Streamed s = stream(c.text, "result");
        ASSERT_EQ(s.result, JsonReader::kParseOk) << c.text;
        EXPECT_EQ(s.elements, c.elements) << c.text;
    }
}

TEST(JsonReader, AStreamedDocumentKeepsEverythingButTheElements) {
    std::string text = R"({"errorCode":0,"result":[)";
    for (int i = 0; i < 1000; ++i) {
        if (i) text += ',';
        // Labels repeat (and are shared) across elements; texts of every length.
        text += R"({"n":"e)" + std::to_string(i) + R"(","size":)" + std::to_string(i) + R"(,"name":")" +
                std::string(static_cast<std::size_t>(i % 40), 'x') + R"("})";
    }
    // Members after the array must still land in the rest tree.
    text += R"(],"total":1000,"errorMessage":"done"})";
    std::vector<std::string> names;
    JsonTree rest;
    int seen = 0;
    const int result = JsonReader::parseStreamed(
        text, "result",
        [&](const JsonNode* element) {
            EXPECT_EQ(JsonReader::text(JsonReader::findLabel(element, "n")), "e" + std::to_string(seen));
            EXPECT_EQ(JsonReader::toInt(JsonReader::findLabel(element, "size")), seen);
            EXPECT_EQ(JsonReader::text(JsonReader::findLabel(element, "name")),
                      std::string(static_cast<std::size_t>(seen % 40), 'x'));
            ++seen;
        },
        rest);
    ASSERT_EQ(result, JsonReader::kParseOk);
    EXPECT_EQ(seen, 1000);
    // rest keeps errorCode, total, errorMessage and the result label in their order; its array is
    // there but empty, since its elements were handed on.
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(JsonReader::toInt(JsonReader::findLabel(rest.get(), "errorCode")), 0);
    EXPECT_EQ(JsonReader::toInt(JsonReader::findLabel(rest.get(), "total")), 1000);
    EXPECT_EQ(JsonReader::errorMessage(rest.get()), "done");
    const JsonNode* array = JsonReader::findLabel(rest.get(), "result")->child();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->type(), kJsonArray);
    EXPECT_EQ(array->child(), nullptr);
    EXPECT_EQ(array->lastChild(), nullptr);
    EXPECT_EQ(nodeText(JsonReader::findLabel(rest.get(), "result")->next()), "total");
}

TEST(JsonReader, AFailedStreamedParseGivesNoTree) {
    // One text ends after a comma, the other has a stray x; both fail after two elements were
    // handed on.
    for (const char* text : {R"({"result":[{"n":"a"},{"n":"b"},)", R"({"result":[{"n":"a"},{"n":"b"} x]})"}) {
        const Streamed s = stream(text, "result");
        EXPECT_NE(s.result, JsonReader::kParseOk) << text;
        EXPECT_EQ(s.rest, nullptr) << text;
        // What was handed on before the fault is the caller's to drop.
        EXPECT_EQ(s.elements, (std::vector<std::string>{"a", "b"})) << text;
    }
}

TEST(JsonReader, AHandedOverTextIsGivenBackAsTheParsePassesIt) {
    // Several MiB, so that whole pages are given back while elements are
    // still read; every element's texts were copied before.
    std::string text = R"({"errorCode":0,"result":[)";
    const int count = 40000;
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += R"({"n":"entry-)" + std::to_string(i) + R"(","pad":")" + std::string(60, 'p') + R"("})";
    }
    text += R"(],"total":)" + std::to_string(count) + "}";
    // About 88 bytes per element times 40000 is around 3.5 MB, more than 3 MiB.
    ASSERT_GT(text.size(), 3u << 20);
    JsonTree rest;
    int seen = 0;
    // The text is moved into the parse, which takes it over.
    const int result = JsonReader::parseStreamed(
        std::move(text), "result",
        [&](const JsonNode* element) {
            EXPECT_EQ(JsonReader::text(JsonReader::findLabel(element, "n")), "entry-" + std::to_string(seen));
            ++seen;
        },
        rest);
    ASSERT_EQ(result, JsonReader::kParseOk);
    EXPECT_EQ(seen, count);
    // The caller's moved-from string must be left empty.
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(JsonReader::toInt(JsonReader::findLabel(rest.get(), "total")), count);
}

}  // namespace
