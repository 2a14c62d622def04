// A parsed reply held as a JsonTree: the tree owns its document, and a
// subtree handed to a JsonTree by mistake is never released as a document.
#include <gtest/gtest.h>

#include <string>

#include "net/JsonReader.h"
#include "net/JsonTree.h"

namespace {

TEST(JsonTreeTest, ATreeOwnsItsDocumentAndAFailedParseLeavesItEmpty) {
    JsonTree tree;
    ASSERT_EQ(JsonReader::parse(std::string(R"({"errorCode":0,"result":"abc"})"), tree), JsonReader::kParseOk);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(JsonReader::text(JsonReader::findLabel(tree.get(), "result")), "abc");

    // A second parse replaces the first document; a failed one leaves none.
    EXPECT_EQ(JsonReader::parse(std::string(R"({"a":)"), tree), JsonReader::kParseIncomplete);
    EXPECT_EQ(tree, nullptr);
}

TEST(JsonTreeTest, ASubtreeHeldAsATreeIsNotFreedAsADocument) {
    JsonTree tree;
    ASSERT_EQ(JsonReader::parse(std::string(R"({"outer":{"inner":"kept"}})"), tree), JsonReader::kParseOk);
    const JsonNode* outer = JsonReader::findLabel(tree.get(), "outer");
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(outer->child(), nullptr);
    { JsonTree wrong(outer->child()); }  // its deleter sees a parent and leaves the node alone
    EXPECT_EQ(JsonReader::text(JsonReader::findLabel(tree.get(), "inner")), "kept");
}

}  // namespace
