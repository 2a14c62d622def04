#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// A window's identity in the in-process window registry; 0 names no window.
using WindowId = std::uint64_t;

// One window message: a number (the program's message numbers keep their
// values), two words, and optionally a heap record that the message owns.
// When a record is attached, lParam points at it; the record is freed when
// the last copy of the message is gone, so a message that is never delivered
// (its window closed first) frees its record too, and a receiver that wants
// to keep the record copies the shared pointer.
struct WindowMessage {
    unsigned msg = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::shared_ptr<void> record;

    template <class T>
    static WindowMessage WithRecord(unsigned msg, std::uintptr_t wParam, std::unique_ptr<T> rec) {
        WindowMessage m;
        m.msg = msg;
        m.wParam = wParam;
        m.record = std::shared_ptr<T>(std::move(rec));
        m.lParam = reinterpret_cast<std::intptr_t>(m.record.get());
        return m;
    }

    template <class T>
    T* Record() const {
        return static_cast<T*>(record.get());
    }
};

}  // namespace platform
