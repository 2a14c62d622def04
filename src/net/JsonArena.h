#pragma once

#include <cstddef>

// The memory of one parsed JSON document: nodes and texts are carved from a
// few large blocks and released together with the document, so a listing of
// many thousand entries costs a handful of allocations instead of one per
// node and text. Blocks double in size, so a small reply takes one small
// block; the large blocks of a big listing are mapped with the advice to use
// huge pages where the system allows it, which saves most of the cost of
// touching fresh memory page by page.
class JsonArena {
public:
    JsonArena() = default;
    ~JsonArena();
    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;

    // Room for bytes with the given alignment (a power of two, at most that
    // of std::max_align_t); nullptr when memory runs out.
    void* allocate(std::size_t bytes, std::size_t alignment);
    // A NUL-terminated copy of length bytes of text; nullptr when memory runs out.
    char* copyText(const char* text, std::size_t length);

private:
    struct Block {
        Block* previous;
        std::size_t bytes;  // the whole block, header included
        bool mapped;        // from mmap (else from malloc)
    };
    bool addBlock(std::size_t minimumBytes);
    static Block* newBlock(std::size_t bytes);
    static void freeBlock(Block* block);

    // The block header, rounded up so that the first allocation of a block
    // has the strictest alignment.
    static constexpr std::size_t kHeaderBytes =
        (sizeof(Block) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    static constexpr std::size_t kFirstBlockBytes = 4096;
    static constexpr std::size_t kLargestBlockBytes = std::size_t(8) << 20;

    Block* blocks_ = nullptr;
    char* cursor_ = nullptr;
    char* limit_ = nullptr;
    std::size_t nextBlockBytes_ = kFirstBlockBytes;
};
