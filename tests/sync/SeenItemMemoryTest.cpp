// The change collector's memory of the items seen at paths: folders held
// once, items by their folder and name; what lies below a folder goes and
// moves with it.
#include "sync/SeenItemMemory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

FileIdentity Item(std::uint64_t inode) { return FileIdentity{1, inode, 100}; }

TEST(SeenItemMemory, RemembersForgetsAndMovesWhatIsBelowAFolder) {
    SeenItemMemory seen(100);
    for (const char* p : {"/r/x", "/r/x/1", "/r/x/sub/2", "/r/x-y/3", "/r/xz", "/r/y/4"})
        seen.note(p, Item(std::hash<std::string>()(p) | 1));
    seen.note("/r/unknown", FileIdentity());
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_FALSE(seen.find("/r/unknown").known());
    EXPECT_EQ(seen.find("/r/x/sub/2"), Item(std::hash<std::string>()("/r/x/sub/2") | 1));

    // Moved: the folder itself stays where it was noted (its parent's item);
    // what was below it is below the new path, and what stood there is gone.
    seen.note("/r/z/old", Item(7));
    seen.moveBelow("/r/x", "/r/z");
    EXPECT_FALSE(seen.find("/r/x/1").known());
    EXPECT_FALSE(seen.find("/r/z/old").known());
    EXPECT_EQ(seen.find("/r/z/1"), Item(std::hash<std::string>()("/r/x/1") | 1));
    EXPECT_EQ(seen.find("/r/z/sub/2"), Item(std::hash<std::string>()("/r/x/sub/2") | 1));
    EXPECT_TRUE(seen.find("/r/x-y/3").known());
    EXPECT_TRUE(seen.find("/r/x").known());

    // Forgotten below a folder: its siblings whose names begin with its own
    // stay.
    seen.forgetBelow("/r/z");
    EXPECT_FALSE(seen.find("/r/z/1").known());
    EXPECT_FALSE(seen.find("/r/z/sub/2").known());
    for (const char* p : {"/r/x", "/r/x-y/3", "/r/xz", "/r/y/4"}) EXPECT_TRUE(seen.find(p).known()) << p;
    EXPECT_EQ(seen.size(), 4u);
    seen.erase("/r/y/4");
    seen.erase("/r/y/4");
    EXPECT_EQ(seen.size(), 3u);
    seen.note("/r/y/4", Item(9));
    EXPECT_EQ(seen.find("/r/y/4"), Item(9));
}

TEST(SeenItemMemory, StartsAfreshPastItsLimit) {
    SeenItemMemory seen(3);
    for (int i = 1; i <= 3; ++i) seen.note("/r/" + std::to_string(i), Item(i));
    seen.note("/r/1", Item(11));  // a path it holds: no more paths
    EXPECT_EQ(seen.size(), 3u);
    seen.note("/r/4", Item(4));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen.find("/r/1").known());
    EXPECT_EQ(seen.find("/r/4"), Item(4));
}

}  // namespace
