/*
 * An open-addressed table with linear probing indexes paths by their case-folded key. `places_` is
 * a power-of-two array of hash and slot number, and `slots_` holds each key's spelling pointer and
 * item. Each build clears, reserves for its container, then adds every entry. A key met again in
 * another spelling is settled, and the losing spelling goes to `clashes_`. Lookups probe from the
 * hash's low bits until a free place.
 */
#include "sync/ListingIndex.h"

#include "store/HelperTime.h"
#include "sync/FoldedKeyIndex.h"

namespace {

// A key's hash with A to Z lowered, in the 32 bits a place keeps.
std::uint32_t FoldedHash(std::string_view key) { return static_cast<std::uint32_t>(FoldedKeyIndex::hashOf(key)); }

}  // namespace

void ListingIndex::clear() {
    slots_.clear();
    places_.clear();
    clashes_.clear();
}

void ListingIndex::reserve(std::size_t count) {
    // The smallest power of two, at least 16, not below twice the count: 20 keys give 64 places,
    // so `hash & mask` picks a place.
    std::size_t places = 16;
    while (places < count * 2) places *= 2;
    places_.assign(places, Place{0, 0});
    slots_.reserve(count);
}

ListingIndex::Slot* ListingIndex::add(const std::string& path, const void* item) {
    // Keeps keys at no more than half the places: with 64 places the 33rd key gives 66 > 64 and
    // grows.
    if ((slots_.size() + 1) * 2 > places_.size()) {
        // Grow (only when more keys come than were reserved): place every key again.
        std::vector<Slot> kept;
        kept.swap(slots_);
        // 32 kept keys ask for 65, which gives 256 places; slots_ is empty after the swap, so the
        // re-adds never grow again.
        reserve(kept.size() * 2 + 1);
        for (const Slot& slot : kept) add(*slot.spelling, slot.item);
    }
    const std::uint32_t hash = FoldedHash(path);
    const std::size_t mask = places_.size() - 1;
    // Ends because at least half the places stay free.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Place& place = places_[i];
        if (place.slot == 0) {
            slots_.push_back(Slot{&path, item});
            place = Place{hash, static_cast<std::uint32_t>(slots_.size())};
            return nullptr;
        }
        Slot& held = slots_[place.slot - 1];
        if (place.hash == hash && FoldedKeyIndex::foldedEqual(*held.spelling, path)) {
            // An exact duplicate adds nothing and is not recorded as a clash.
            return *held.spelling == path ? nullptr : &held;
        }
    }
}

void ListingIndex::settleClash(Slot& held, const std::string& path, const void* item, bool takesKey) {
    if (takesKey) {
        clashes_.push_back(*held.spelling);
        // Overwriting the slot in place keeps its place valid, since both spellings fold to the
        // same hash.
        held = Slot{&path, item};
    } else {
        clashes_.push_back(path);
    }
}

void ListingIndex::build(const FileNodeList& listing) {
    clear();
    reserve(listing.size());
    for (const FileNode& entry : listing) {
        if (Slot* held = add(entry.name, &entry)) settleClash(*held, entry.name, &entry, false);
    }
}

void ListingIndex::build(const FileNodeList& listing, const ListingIndex& rows, const EntryTest& heldHere,
                         const EntryTest& knownElsewhere) {
    clear();
    reserve(listing.size());
    // Asked only of a key listed in more than one spelling.
    const auto claim = [&](const FileNode& entry) {
        if (rows.holdsExactly(entry.name)) return 3;
        if (heldHere && heldHere(entry)) return 2;
        // Folders never rank 1.
        return !entry.folder && knownElsewhere && knownElsewhere(entry) ? 1 : 0;
    };
    const auto takesKey = [&](const FileNode& entry, const FileNode& other) {
        const int mine = claim(entry);
        const int theirs = claim(other);
        if (mine != theirs) return mine > theirs;
        // A time the server did not give (or gave unreadably) decides nothing.
        const std::int64_t made = ParseTimeText(entry.createTime);
        const std::int64_t otherMade = ParseTimeText(other.createTime);
        // The earlier creation wins: made 100 against 200 gives the key to this entry.
        if (made > 0 && otherMade > 0 && made != otherMade) return made < otherMade;
        // Byte order, so "/A.txt" sorts before "/a.txt".
        return entry.name < other.name;
    };
    for (const FileNode& entry : listing) {
        Slot* held = add(entry.name, &entry);
        if (held != nullptr) {
            settleClash(*held, entry.name, &entry, takesKey(entry, *static_cast<const FileNode*>(held->item)));
        }
    }
}

void ListingIndex::build(std::vector<FileState>& rows) {
    clear();
    reserve(rows.size());
    for (const FileState& row : rows) {
        if (Slot* held = add(row.path, &row)) settleClash(*held, row.path, &row, false);
    }
}

const ListingIndex::Slot* ListingIndex::find(std::string_view path) const {
    // Empty before any build, where the mask would underflow.
    if (places_.empty()) return nullptr;
    const std::uint32_t hash = FoldedHash(path);
    const std::size_t mask = places_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Place& place = places_[i];
        // Nothing is ever removed, so a free place ends the probe.
        if (place.slot == 0) return nullptr;
        const Slot& held = slots_[place.slot - 1];
        if (place.hash == hash && FoldedKeyIndex::foldedEqual(*held.spelling, path)) return &held;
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
