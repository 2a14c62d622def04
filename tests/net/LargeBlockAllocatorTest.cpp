// The storage of listings (FileNodeList): entries survive growth from heap
// storage into mapped blocks and between mapped blocks, copies and shrinking,
// and a mapped block is given back whole when the list goes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "net/FileNode.h"
#include "net/JsonArena.h"

namespace {

// The process's mapped address space, in KiB (VmSize).
long MappedKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
    }
    return -1;
}

std::string PathOf(int i) { return "/tree/d" + std::to_string(i / 100) + "/file-" + std::to_string(i) + ".txt"; }

TEST(LargeBlockAllocator, EntriesSurviveGrowthCopiesAndShrinking) {
    for (bool hugePages : {true, false}) {
        JsonArena::setHugePages(hugePages);
        FileNodeList list;
        // One entry at a time: the storage starts on the heap and moves into
        // mapped blocks of 2 MiB and more as it doubles.
        const int count = 20000;
        for (int i = 0; i < count; ++i) {
            FileNode& entry = list.emplace_back();
            entry.name = PathOf(i);
            entry.size = i;
        }
        ASSERT_GT(list.capacity() * sizeof(FileNode), std::size_t(4) << 20);
        FileNodeList copy = list;
        list.erase(list.begin() + 100, list.end());
        list.shrink_to_fit();
        ASSERT_EQ(list.size(), 100u);
        for (int i = 0; i < 100; ++i) EXPECT_EQ(list[static_cast<std::size_t>(i)].name, PathOf(i));
        ASSERT_EQ(copy.size(), static_cast<std::size_t>(count));
        for (int i : {0, 1, 3690, 3691, count - 1}) {
            EXPECT_EQ(copy[static_cast<std::size_t>(i)].name, PathOf(i));
            EXPECT_EQ(copy[static_cast<std::size_t>(i)].size, i);
        }
    }
    JsonArena::setHugePages(true);
}

TEST(LargeBlockAllocator, AMappedBlockIsGivenBackWhole) {
    // A size that is not a whole number of 2 MiB blocks: the block is mapped
    // rounded up, so giving back only the size asked for would leave the
    // rest mapped on every round.
    const std::size_t entries = (std::size_t(33) << 20) / sizeof(FileNode) + 7;
    const long before = MappedKiB();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 40; ++round) {
        FileNodeList list;
        list.reserve(entries);
        list.emplace_back().name = "/a";
    }
    // 40 rounds leaving even one 4 KiB page each would show; leaving the
    // rounding (up to 2 MiB) each would show as tens of MiB.
    EXPECT_LT(MappedKiB() - before, 4 * 1024);
}

}  // namespace
