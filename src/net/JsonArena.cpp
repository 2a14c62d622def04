/*
 * Hands out the memory blocks of parsed documents. Requests below 2 MiB come from malloc and
 * realloc; larger ones become anonymous mappings, rounded up to whole 2 MiB steps. A mapped block
 * grows through mremap. A heap block that first crosses the threshold is copied into a new
 * mapping. Release rounds the size the same way, so it picks the same kind of block that allocate
 * or grow made.
 */
#include "net/JsonArena.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Blocks of at least this size are mapped on their own, in whole huge pages.
constexpr std::size_t kMapBytes = std::size_t(2) << 20;

// The environment is read once, on the first call; unset or any value but "0" turns the advice on,
// and setHugePages overrides it later.
std::atomic<int>& HugePageSetting() {
    static std::atomic<int> setting = [] {
        const char* text = std::getenv("TAVLO_JSON_HUGE_PAGES");
        return (text && std::strcmp(text, "0") == 0) ? 0 : 1;
    }();
    return setting;
}

// For example, 3 MiB plus one byte becomes 4 MiB, while 100 bytes stays 100.
std::size_t rounded(std::size_t bytes) {
    if (bytes < kMapBytes) return bytes;
    return (bytes + kMapBytes - 1) / kMapBytes * kMapBytes;
}

void advise(char* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (JsonArena::hugePages()) ::madvise(block, bytes, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

char* mapBlock(std::size_t bytes) {
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    advise(static_cast<char*>(memory), bytes);
    return static_cast<char*>(memory);
}

}  // namespace

bool JsonArena::hugePages() { return HugePageSetting().load(std::memory_order_relaxed) != 0; }

void JsonArena::setHugePages(bool on) { HugePageSetting().store(on ? 1 : 0, std::memory_order_relaxed); }

char* JsonArena::allocate(std::size_t& bytes) {
    if (bytes == 0) bytes = 1;
    // This bound keeps the round-up in rounded from overflowing.
    if (bytes > SIZE_MAX - kMapBytes) return nullptr;
    bytes = rounded(bytes);
    if (bytes >= kMapBytes) return mapBlock(bytes);
    return static_cast<char*>(std::malloc(bytes));
}

char* JsonArena::grow(char* block, std::size_t oldBytes, std::size_t& bytes) {
    // A block never shrinks: a smaller request reports the old size and keeps the same block.
    if (bytes <= oldBytes) {
        bytes = oldBytes;
        return block;
    }
    if (bytes > SIZE_MAX - kMapBytes) return nullptr;
    bytes = rounded(bytes);
    if (bytes < kMapBytes) return static_cast<char*>(std::realloc(block, bytes));
    if (oldBytes >= kMapBytes) {
        // The pages move with their content: nothing is copied.
        void* moved = ::mremap(block, oldBytes, bytes, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return nullptr;
        advise(static_cast<char*>(moved), bytes);
        return static_cast<char*>(moved);
    }
    // The heap block is freed only after the copy succeeds, so a failed mapping leaves the old
    // block valid.
    char* mapped = mapBlock(bytes);
    if (!mapped) return nullptr;
    std::memcpy(mapped, block, oldBytes);
    std::free(block);
    return mapped;
}

void JsonArena::release(char* block, std::size_t bytes) {
    if (!block) return;
    // The size as asked or as rounded by allocate: both name the same block.
    bytes = rounded(bytes);
    if (bytes >= kMapBytes) ::munmap(block, bytes);
    else std::free(block);
}
