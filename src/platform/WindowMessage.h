#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>

namespace platform {

// Traces a receiver's request for a record of another type than the one the
// message carries.
void TraceWrongRecord(unsigned msg, const std::type_info& wanted, const std::type_info* held);

// A window's identity in the in-process window registry; 0 names no window.
using WindowId = std::uint64_t;

// One window message: a number (the program's message numbers keep their
// values), two words, and optionally a heap record that the message owns.
// When a record is attached, lParam points at it; the record is freed when
// the last copy of the message is gone, so a message that is never delivered
// (its window closed first) frees its record too, and a receiver that wants
// to keep the record copies the shared pointer. The record's type travels
// with it: a receiver that asks for another type gets null, never a cast of
// the wrong object.
struct WindowMessage {
    unsigned msg = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::shared_ptr<void> record;
    const std::type_info* recordType = nullptr;

    template <class T>
    static WindowMessage WithRecord(unsigned msg, std::uintptr_t wParam, std::unique_ptr<T> rec) {
        WindowMessage m;
        m.msg = msg;
        m.wParam = wParam;
        m.record = std::shared_ptr<T>(std::move(rec));
        m.recordType = &typeid(T);
        m.lParam = reinterpret_cast<std::intptr_t>(m.record.get());
        return m;
    }

    // The record as a T, or null when there is none or it is of another type
    // (which is traced: a sender and a receiver that disagree are a fault).
    template <class T>
    T* Record() const {
        if (!record) return nullptr;
        if (recordType == nullptr || *recordType != typeid(T)) {
            TraceWrongRecord(msg, typeid(T), recordType);
            return nullptr;
        }
        return static_cast<T*>(record.get());
    }
};

}  // namespace platform
