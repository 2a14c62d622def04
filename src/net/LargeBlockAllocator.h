#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "net/JsonArena.h"

// The allocator of the large arrays a listing fills (FileNodeList): storage
// of 2 MiB or more is mapped on its own with the huge page advice, as the
// JSON arena's blocks are, so filling the entries of a listing of 100,000
// items touches a few dozen huge pages instead of some 14,000 fresh 4 KiB
// pages, each a page fault of its own; smaller storage comes from the heap.
// Without the advice (the system's choice, or $TAVLO_JSON_HUGE_PAGES "0")
// large storage is a plain mapping, as the heap would make it.
template <typename T>
struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() noexcept = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > SIZE_MAX / 2 / sizeof(T)) throw std::bad_array_new_length();
        std::size_t bytes = count * sizeof(T);
        char* block = JsonArena::allocate(bytes);
        if (block == nullptr) throw std::bad_alloc();
        return reinterpret_cast<T*>(block);
    }
    void deallocate(T* items, std::size_t count) noexcept {
        JsonArena::release(reinterpret_cast<char*>(items), count * sizeof(T));
    }

    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept {
        return true;
    }
};
