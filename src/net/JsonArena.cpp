#include "net/JsonArena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Blocks of at least this size are mapped on their own (a multiple of the
// huge page size, aligned to it) with the advice to use huge pages.
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

}  // namespace

JsonArena::Block* JsonArena::newBlock(std::size_t bytes) {
    if (bytes >= kHugePageBytes) {
        const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        // Map one huge page more than needed and cut the ends, so the block
        // starts on a huge page boundary.
        void* raw =
            ::mmap(nullptr, rounded + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const auto aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
        if (aligned > start) ::munmap(raw, aligned - start);
        const std::size_t tail = start + rounded + kHugePageBytes - (aligned + rounded);
        if (tail) ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
        void* memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
        ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
        auto* block = static_cast<Block*>(memory);
        block->bytes = rounded;
        block->mapped = true;
        return block;
    }
    auto* block = static_cast<Block*>(std::malloc(bytes));
    if (!block) return nullptr;
    block->bytes = bytes;
    block->mapped = false;
    return block;
}

void JsonArena::freeBlock(Block* block) {
    if (block->mapped) ::munmap(block, block->bytes);
    else std::free(block);
}

JsonArena::~JsonArena() {
    while (blocks_) {
        Block* previous = blocks_->previous;
        freeBlock(blocks_);
        blocks_ = previous;
    }
}

bool JsonArena::addBlock(std::size_t minimumBytes) {
    // Blocks double in size up to a cap; a single request larger than that
    // gets a block of its own size.
    std::size_t bytes = nextBlockBytes_;
    if (nextBlockBytes_ < kLargestBlockBytes) nextBlockBytes_ *= 2;
    const std::size_t header = kHeaderBytes;
    if (minimumBytes > SIZE_MAX - header - kHugePageBytes) return false;
    if (bytes < minimumBytes + header) bytes = minimumBytes + header;
    Block* block = newBlock(bytes);
    if (!block) return false;
    block->previous = blocks_;
    blocks_ = block;
    cursor_ = reinterpret_cast<char*>(block) + header;
    limit_ = reinterpret_cast<char*>(block) + block->bytes;
    return true;
}

void* JsonArena::allocate(std::size_t bytes, std::size_t alignment) {
    auto aligned = [&]() {
        auto address = reinterpret_cast<std::uintptr_t>(cursor_);
        return reinterpret_cast<char*>((address + alignment - 1) & ~(std::uintptr_t(alignment) - 1));
    };
    char* start = cursor_ ? aligned() : nullptr;
    if (!start || start > limit_ || static_cast<std::size_t>(limit_ - start) < bytes) {
        if (!addBlock(bytes)) return nullptr;
        start = aligned();
    }
    cursor_ = start + bytes;
    return start;
}

char* JsonArena::copyText(const char* text, std::size_t length) {
    if (length == SIZE_MAX) return nullptr;
    auto* copy = static_cast<char*>(allocate(length + 1, 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}
