#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A counted set of text keys in which keys that differ only in the case of
// A to Z fall together ("/Docs/A.txt" and "/docs/a.txt"), while every other
// byte (UTF-8 included) counts as it is ("/É" and "/é" stay apart). It also
// tells whether a key is held in exactly its own spelling, so a name that
// differs only in case can be told from a true duplicate.
//
// Open addressing over one array of 64-bit hashes: a lookup of an absent
// key reads that array only, and a lookup of a present key reads one record
// more, so the cost per lookup stays flat as the set grows.
// Not thread-safe: its owner locks.
class FoldedKeyIndex {
public:
    enum class Match { kNone, kExact, kOtherCase };

    // The hash of a key with A to Z lowered.
    static std::uint64_t hashOf(std::string_view key);
    // Equality with A to Z lowered.
    static bool foldedEqual(std::string_view a, std::string_view b);
    // Whether `path` is `folder` or lies below it, with A to Z lowered (the
    // prefix ends at a separator: "/a" holds "/A/b", not "/ab").
    static bool foldedAtOrBelow(std::string_view path, std::string_view folder);

    Match match(std::string_view key) const { return match(key, hashOf(key)); }
    Match match(std::string_view key, std::uint64_t hash) const;

    // One more (or one less) key of this spelling.
    void add(const std::string& key);
    void remove(const std::string& key);
    void clear();

    // A held spelling of the key's folded form; nothing when none is held.
    std::optional<std::string> anySpelling(std::string_view key) const;

    std::size_t distinctKeys() const { return used_; }

private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;

    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t record = kEmpty;
    };
    // A key's text, kept inside the record when short (most server paths),
    // so a lookup that finds the record needs no further memory access.
    class KeyText {
    public:
        std::string_view view() const {
            return size_ <= sizeof(inline_) ? std::string_view(inline_, size_) : std::string_view(long_);
        }
        void assign(std::string_view text);
        void clear();

    private:
        std::uint32_t size_ = 0;
        char inline_[84];
        std::string long_;
    };

    // One folded form: its first spelling, how many keys are held in all and
    // in that spelling, and the counts of other spellings (rare).
    struct Record {
        KeyText key;
        std::size_t total = 0;
        std::size_t asKey = 0;
        std::vector<std::pair<std::string, std::size_t>> others;
    };

    // The slot holding the folded form of key, or npos.
    std::size_t find(std::string_view key, std::uint64_t hash) const;
    void grow();
    void place(std::uint64_t hash, std::uint32_t record);
    void eraseSlot(std::size_t slot);
    std::size_t mask() const { return slots_.size() - 1; }

    std::vector<Slot> slots_;
    std::deque<Record> records_;  // chunked: records never move, no big copies
    std::vector<std::uint32_t> freeRecords_;
    std::size_t used_ = 0;
};
