#pragma once

#include <cstddef>

// The memory of one parsed JSON document: a single block that holds the
// texts and the nodes, released with the document. The block may grow while
// the document is parsed and move when it does, which is why everything in
// it refers to other parts by distance, never by address. Large blocks are
// mapped on their own with the advice to use huge pages where the system
// allows it (which saves most of the cost of touching fresh memory page by
// page) and grow without being copied; small blocks come from the heap.
namespace JsonArena {

// A block of at least bytes; nullptr when memory runs out. `bytes` is
// rounded up to what the block really holds.
char* allocate(std::size_t& bytes);
// The block grown to at least bytes (rounded up likewise), its content
// kept; nullptr when memory runs out, and then the old block is still
// valid. The block may move.
char* grow(char* block, std::size_t oldBytes, std::size_t& bytes);
// Releases a block of allocate or grow with its size (as asked for or as
// rounded up).
void release(char* block, std::size_t bytes);

// Whether large blocks get the huge page advice (on unless turned off, or
// $TAVLO_JSON_HUGE_PAGES is "0"). The switch is for measuring.
bool hugePages();
void setHugePages(bool on);

}  // namespace JsonArena
