/*
 * Implements the case-folded counted key set: a key's hash and its equality test both lower only A
 * to Z, so every spelling of one folded form meets the same table entry. The slots array holds
 * each entry's 64-bit hash and a record index. The records in the deque hold the first spelling
 * plus per-spelling counts. Lookups probe linearly from hash & mask; add grows the table before it
 * is half full, and remove frees the record and closes the gap by moving later entries back.
 */
#include "sync/FoldedKeyIndex.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Eight bytes at once with A to Z lowered: for each byte below 0x80 that
// lies in 'A'..'Z', add 0x20; bytes of 0x80 and above (UTF-8) stay.
std::uint64_t FoldWord(std::uint64_t word) {
    const std::uint64_t low = word & ~kHigh;
    // Per byte, 0x3F is added to a 7-bit value without carrying into the next byte, so the high
    // bit is set exactly when the byte is at least 'A'. With 0x25 added, it is set when the byte
    // is above 'Z'. Example: 'M' (0x4D) gives 0x8C and 0x72, which makes upper 0x80, and shifting
    // right by 2 ORs in 0x20, giving 'm' (0x6D).
    const std::uint64_t atLeastA = low + kOnes * (0x80 - 'A');
    const std::uint64_t aboveZ = low + kOnes * (0x80 - 'Z' - 1);
    const std::uint64_t upper = atLeastA & ~aboveZ & ~word & kHigh;
    return word | (upper >> 2);
}

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
    hash ^= word;
    hash *= 0x9e3779b97f4a7c15ull;
    return hash ^ (hash >> 29);
}

// The final mix of MurmurHash3: every input bit reaches the low bits that
// pick the slot.
std::uint64_t Finish(std::uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    return hash ^ (hash >> 33);
}

char FoldByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::uint64_t FoldedKeyIndex::hashOf(std::string_view key) {
    // The length goes into the seed because the tail word is zero-padded, so "a" and "a\0" would
    // otherwise mix the same word. Folding each word keeps the rule that foldedEqual keys hash
    // alike, which find relies on.
    std::uint64_t hash = 0x243f6a8885a308d3ull ^ key.size();
    std::size_t at = 0;
    for (; at + 8 <= key.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data() + at, 8);
        hash = Mix(hash, FoldWord(word));
    }
    if (at < key.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data() + at, key.size() - at);
        hash = Mix(hash, FoldWord(word));
    }
    return Finish(hash);
}

bool FoldedKeyIndex::foldedAtOrBelow(std::string_view path, std::string_view folder) {
    // "/A/b" against "/a": the size is 4 (at least 2), path[2] is '/', and "/A" folds equal to
    // "/a", so the result is true. For "/ab", path[2] is 'b', so the result is false.
    return path.size() >= folder.size() && (path.size() == folder.size() || path[folder.size()] == '/') &&
           foldedEqual(path.substr(0, folder.size()), folder);
}

bool FoldedKeyIndex::foldedEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t at = 0;
    for (; at + 8 <= a.size(); at += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + at, 8);
        std::memcpy(&y, b.data() + at, 8);
        // Identical words skip folding. Fewer than 8 bytes left are compared one byte at a time.
        if (x != y && FoldWord(x) != FoldWord(y)) return false;
    }
    for (; at < a.size(); ++at) {
        if (FoldByte(a[at]) != FoldByte(b[at])) return false;
    }
    return true;
}

void FoldedKeyIndex::KeyText::assign(std::string_view text) {
    size_ = static_cast<std::uint32_t>(text.size());
    // Keys of up to 84 bytes live inline, and long_ is emptied so that a reused record does not
    // keep an old long text.
    if (text.size() <= sizeof(inline_)) {
        std::memcpy(inline_, text.data(), text.size());
        long_.clear();
    } else {
        long_.assign(text);
    }
}

void FoldedKeyIndex::KeyText::clear() {
    size_ = 0;
    long_.clear();
    // Frees the heap text of a record that goes onto the free list.
    long_.shrink_to_fit();
}

FoldedKeyIndex::Match FoldedKeyIndex::match(std::string_view key, std::uint64_t hash) const {
    const std::size_t slot = find(key, hash);
    if (slot == std::string::npos) return Match::kNone;
    const Record& record = records_[slots_[slot].record];
    // The first spelling counts only while asKey > 0. Spellings in others always have a nonzero
    // count, because remove erases them at zero.
    if (record.asKey > 0 && record.key.view() == key) return Match::kExact;
    for (const auto& [spelling, count] : record.others) {
        if (spelling == key) return Match::kExact;
    }
    return Match::kOtherCase;
}

std::optional<std::string> FoldedKeyIndex::anySpelling(std::string_view key) const {
    const std::size_t slot = find(key, hashOf(key));
    if (slot == std::string::npos) return std::nullopt;
    const Record& record = records_[slots_[slot].record];
    // Once every key in the first spelling is removed while others remain, the first other
    // spelling stands for the form.
    if (record.asKey > 0 || record.others.empty()) return std::string(record.key.view());
    return record.others.front().first;
}

void FoldedKeyIndex::add(const std::string& key) {
    const std::uint64_t hash = hashOf(key);
    const std::size_t slot = find(key, hash);
    if (slot != std::string::npos) {
        Record& record = records_[slots_[slot].record];
        ++record.total;
        // Compared even when asKey is 0, so the first spelling can be counted again after all its
        // copies were removed.
        if (record.key.view() == key) {
            ++record.asKey;
            return;
        }
        for (auto& [spelling, count] : record.others) {
            if (spelling == key) {
                ++count;
                return;
            }
        }
        record.others.emplace_back(key, 1);
        return;
    }
    // Keeps the load at most one half, so a probe in find always reaches an empty slot. Example:
    // 32 used of 64, so (33) * 2 = 66 > 64 and the table grows to 128.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::uint32_t index;
    if (!freeRecords_.empty()) {
        index = freeRecords_.back();
        freeRecords_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(records_.size());
        records_.emplace_back();
    }
    Record& record = records_[index];
    record.key.assign(key);
    record.total = 1;
    record.asKey = 1;
    record.others.clear();
    place(hash, index);
    ++used_;
}

void FoldedKeyIndex::remove(const std::string& key) {
    const std::size_t slot = find(key, hashOf(key));
    if (slot == std::string::npos) return;
    const std::uint32_t index = slots_[slot].record;
    Record& record = records_[index];
    if (record.asKey > 0 && record.key.view() == key) {
        --record.asKey;
    } else {
        auto& others = record.others;
        const auto it = std::find_if(others.begin(), others.end(), [&](const auto& o) { return o.first == key; });
        if (it == others.end()) return;  // never added in this spelling
        if (--it->second == 0) others.erase(it);
    }
    // The record and its slot go only when no spelling of the form is left. Freed indexes are
    // reused by add.
    if (--record.total > 0) return;
    record.key.clear();
    record.others.clear();
    freeRecords_.push_back(index);
    eraseSlot(slot);
    --used_;
}

void FoldedKeyIndex::clear() {
    slots_.clear();
    records_.clear();
    freeRecords_.clear();
    used_ = 0;
}

std::size_t FoldedKeyIndex::find(std::string_view key, std::uint64_t hash) const {
    if (slots_.empty()) return std::string::npos;
    for (std::size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
        const Slot& entry = slots_[slot];
        if (entry.record == kEmpty) return std::string::npos;
        // The stored hash is checked first, so records are read only on a full hash match.
        if (entry.hash == hash && foldedEqual(records_[entry.record].key.view(), key)) return slot;
    }
}

void FoldedKeyIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    // Sizes stay powers of two (64, then doubling) so that mask() is size - 1. Stored hashes are
    // reused, so no key is hashed again.
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& entry : old) {
        if (entry.record != kEmpty) place(entry.hash, entry.record);
    }
}

void FoldedKeyIndex::place(std::uint64_t hash, std::uint32_t record) {
    std::size_t slot = hash & mask();
    while (slots_[slot].record != kEmpty) slot = (slot + 1) & mask();
    slots_[slot] = Slot{hash, record};
}

// Linear probing without tombstones: entries after the hole that would no
// longer be reachable are moved back into it.
void FoldedKeyIndex::eraseSlot(std::size_t hole) {
    slots_[hole] = Slot{};
    for (std::size_t slot = (hole + 1) & mask(); slots_[slot].record != kEmpty; slot = (slot + 1) & mask()) {
        const std::size_t home = slots_[slot].hash & mask();
        // The entry may move into the hole when its home does not lie in the
        // cyclic range (hole, slot].
        const bool homeInRange = hole < slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
        if (!homeInRange) {
            slots_[hole] = slots_[slot];
            slots_[slot] = Slot{};
            hole = slot;
        }
    }
}
