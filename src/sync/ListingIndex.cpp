#include "sync/ListingIndex.h"

#include <cstring>

namespace {

// Eight bytes with A to Z turned into a to z; every other byte (those of
// 128 and above included) stays.
std::uint64_t FoldWord(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t low = word & ~kHigh;  // each byte below 128: no carry between bytes
    const std::uint64_t atLeastA = (low + kOnes * (0x80 - 'A')) & kHigh;
    const std::uint64_t aboveZ = (low + kOnes * (0x80 - 'Z' - 1)) & kHigh;
    const std::uint64_t upper = atLeastA & ~aboveZ & ~word & kHigh;
    return word | (upper >> 2);  // sets 0x20, which A to Z lack
}

// The folded bytes of text from `at`, eight or fewer (the rest zero).
std::uint64_t FoldedWordAt(std::string_view text, std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, text.size() - at < 8 ? text.size() - at : 8);
    return FoldWord(word);
}

}  // namespace

std::uint32_t ListingIndex::foldedHash(std::string_view key) {
    // Eight folded bytes at a time, each word mixed in by a multiplication.
    std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ key.size();
    for (std::size_t at = 0; at < key.size(); at += 8) {
        hash = (hash ^ FoldedWordAt(key, at)) * 0xFF51AFD7ED558CCDULL;
        hash ^= hash >> 29;
    }
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

bool ListingIndex::foldedEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a == b) return true;
    for (std::size_t at = 0; at < a.size(); at += 8) {
        if (FoldedWordAt(a, at) != FoldedWordAt(b, at)) return false;
    }
    return true;
}

void ListingIndex::clear() {
    slots_.clear();
    places_.clear();
    clashes_.clear();
}

void ListingIndex::reserve(std::size_t count) {
    std::size_t places = 16;
    while (places < count * 2) places *= 2;
    places_.assign(places, Place{0, 0});
    slots_.reserve(count);
}

void ListingIndex::add(const std::string& path, const void* item) {
    if ((slots_.size() + 1) * 2 > places_.size()) {
        // Grow (only when more keys come than were reserved): place every key again.
        std::vector<Slot> kept;
        kept.swap(slots_);
        reserve(kept.size() * 2 + 1);
        for (const Slot& slot : kept) add(*slot.spelling, slot.item);
    }
    const std::uint32_t hash = foldedHash(path);
    const std::size_t mask = places_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Place& place = places_[i];
        if (place.slot == 0) {
            slots_.push_back(Slot{&path, item});
            place = Place{hash, static_cast<std::uint32_t>(slots_.size())};
            return;
        }
        const Slot& held = slots_[place.slot - 1];
        if (place.hash == hash && foldedEqual(*held.spelling, path)) {
            // The first spelling wins; another spelling is a case clash.
            if (*held.spelling != path) clashes_.push_back(path);
            return;
        }
    }
}

void ListingIndex::build(const std::vector<FileNode>& listing) {
    clear();
    reserve(listing.size());
    for (const FileNode& entry : listing) add(entry.name, &entry);
}

void ListingIndex::build(std::vector<FileState>& rows) {
    clear();
    reserve(rows.size());
    for (const FileState& row : rows) add(row.path, &row);
}

const ListingIndex::Slot* ListingIndex::find(std::string_view path) const {
    if (places_.empty()) return nullptr;
    const std::uint32_t hash = foldedHash(path);
    const std::size_t mask = places_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Place& place = places_[i];
        if (place.slot == 0) return nullptr;
        const Slot& held = slots_[place.slot - 1];
        if (place.hash == hash && foldedEqual(*held.spelling, path)) return &held;
    }
}

const FileNode* ListingIndex::findEntry(const std::string& path) const {
    const Slot* slot = find(path);
    return slot ? static_cast<const FileNode*>(slot->item) : nullptr;
}

FileState* ListingIndex::findRow(const std::string& path) const {
    const Slot* slot = find(path);
    // The index is built from a non-const vector of rows by its owner, which
    // changes rows in place through this pointer.
    return slot ? const_cast<FileState*>(static_cast<const FileState*>(slot->item)) : nullptr;
}

bool ListingIndex::holdsExactly(const std::string& path) const {
    const Slot* slot = find(path);
    return slot != nullptr && *slot->spelling == path;
}
