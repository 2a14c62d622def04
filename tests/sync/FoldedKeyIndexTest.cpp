// The hash index of queued keys against a plain model: random adds and
// removes of keys in several spellings (A-Z case variants, non-ASCII case
// variants, CJK), checked after every step. The removal path moves entries
// back into the hole it leaves, which a wrong range test would lose.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/HelperText.h"
#include "sync/FoldedKeyIndex.h"

namespace {

// The model: counts per exact spelling; a key's folded form is ToLowerAscii.
struct Model {
    std::map<std::string, int> counts;

    FoldedKeyIndex::Match match(const std::string& key) const {
        bool other = false;
        for (const auto& [spelling, count] : counts) {
            if (count == 0 || ToLowerAscii(spelling) != ToLowerAscii(key)) continue;
            if (spelling == key) return FoldedKeyIndex::Match::kExact;
            other = true;
        }
        return other ? FoldedKeyIndex::Match::kOtherCase : FoldedKeyIndex::Match::kNone;
    }
};

TEST(FoldedKeyIndexTest, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(FoldedKeyIndex::foldedEqual("/Docs/Plan Ä.TXT", "/docs/plan Ä.txt"));
    EXPECT_FALSE(FoldedKeyIndex::foldedEqual("/É", "/é"));
    EXPECT_FALSE(FoldedKeyIndex::foldedEqual("/[a]", "/{a}"));  // '[' + 0x20 is '{': not a letter
    EXPECT_FALSE(FoldedKeyIndex::foldedEqual("/@", "/`"));
    EXPECT_EQ(FoldedKeyIndex::hashOf("/ABCDEFGHIJKLMNOPQRSTUVWXYZ/文档"),
              FoldedKeyIndex::hashOf("/abcdefghijklmnopqrstuvwxyz/文档"));
    EXPECT_NE(FoldedKeyIndex::hashOf("a"), FoldedKeyIndex::hashOf(std::string("a\0", 2)));
}

TEST(FoldedKeyIndexTest, AgreesWithAModelUnderRandomAddsAndRemoves) {
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) {
        const std::string base = "/folder" + std::to_string(i % 40) + "/file" + std::to_string(i);
        keys.push_back(base);
        if (i % 3 == 0) keys.push_back(base + "/UPPER");
        if (i % 3 == 0) keys.push_back(base + "/upper");
        if (i % 7 == 0) keys.push_back("/É" + std::to_string(i));
        if (i % 7 == 0) keys.push_back("/é" + std::to_string(i));
        if (i % 11 == 0) keys.push_back("/文档/" + std::string(100, 'x') + std::to_string(i));
    }
    std::mt19937 random(12345);
    FoldedKeyIndex index;
    Model model;
    for (int step = 0; step < 20000; ++step) {
        const std::string& key = keys[random() % keys.size()];
        if (random() % 3 != 0) {
            index.add(key);
            ++model.counts[key];
        } else if (model.counts[key] > 0) {
            index.remove(key);
            --model.counts[key];
        }
        const std::string& probe = keys[random() % keys.size()];
        ASSERT_EQ(index.match(probe), model.match(probe)) << "step " << step << " key " << probe;
    }
    for (const std::string& key : keys) ASSERT_EQ(index.match(key), model.match(key)) << key;
    // Emptying it leaves nothing behind.
    for (auto& [key, count] : model.counts) {
        for (; count > 0; --count) index.remove(key);
    }
    EXPECT_EQ(index.distinctKeys(), 0u);
    for (const std::string& key : keys) EXPECT_EQ(index.match(key), FoldedKeyIndex::Match::kNone) << key;
}

}  // namespace
