#pragma once

#include <cstddef>
#include <string>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "net/FileNode.h"
#include "store/FileState.h"

// Lookups of the remote check by server path, with the state table's rule
// for names: paths that differ only in the case of A to Z are one key (the
// table keys its rows that way). Of a listing's spellings of one key, the
// one the check takes is, in this order:
// - the one a state row already holds (that row's own item: a newcomer spelt
//   otherwise must not hide it);
// - the one that stands here with exactly that spelling (the caller tells
//   which): a new item of the user's, not sent yet, meets the server's item
//   of its own name (a file then goes up as a conflict copy); fetching the
//   other spelling would make it a second name here, never sent (so does
//   the spelling of an item this client held that the server replaced by
//   another kind, while its removal here leaves the key without a row);
// - the one of an item this client already holds under another name (the
//   caller tells which: another device moved or renamed it here, and its row
//   is still at the old name);
// - the one the server made first (its creation time): the item the user
//   had before the name that differs only in case came beside it;
// - the one that sorts first.
// So the choice never depends on the listing's order. Every other entry of
// the key is a case clash, which the check reports and leaves alone (neither
// fetched nor taken as a reason to delete).
//
// One index over a listing (the entry's name is its server path) and one
// over loaded state rows. Both keep pointers into the container they were
// built from: rebuild after the container changes.
class ListingIndex {
public:
    ListingIndex() = default;

    // The first listed spelling of a key wins.
    void build(const FileNodeList& listing);
    // Whether a listed item stands here (`heldHere`), or is a file this
    // client holds under another name (`knownElsewhere`).
    using EntryTest = std::function<bool(const FileNode& entry)>;
    // The spellings chosen as above: `rows` indexes the state rows.
    void build(const FileNodeList& listing, const ListingIndex& rows, const EntryTest& heldHere = {},
               const EntryTest& knownElsewhere = {});
    void build(std::vector<FileState>& rows);
    void clear();

    // The entry (or row) whose key equals the path without regard to A to Z,
    // or null.
    const FileNode* findEntry(const std::string& path) const;
    FileState* findRow(const std::string& path) const;

    // Whether the path is held with exactly this spelling.
    bool holdsExactly(const std::string& path) const;

    // Listing entries (or rows) that were left out as case clashes.
    const std::vector<std::string>& caseClashes() const { return clashes_; }

    std::size_t size() const { return slots_.size(); }

private:
    struct Slot {
        const std::string* spelling;
        const void* item;
    };
    // A place of the open-addressed table: the key's hash and its slot's
    // number plus one (0: free).
    struct Place {
        std::uint32_t hash;
        std::uint32_t slot;
    };

    void reserve(std::size_t count);
    // Adds the path, unless its key is held already: then the slot that
    // holds it under another spelling, or null when under this one.
    Slot* add(const std::string& path, const void* item);
    // The path's key was held under another spelling in `held`: which of
    // the two keeps it, the other is a case clash.
    void settleClash(Slot& held, const std::string& path, const void* item, bool takesKey);
    const Slot* find(std::string_view path) const;

    // Keys are the indexed container's own texts (no copies). The table
    // holds at most half as many keys as places, so probes stay short; it
    // takes 8 bytes a place and 16 a key.
    std::vector<Slot> slots_;
    std::vector<Place> places_;
    std::vector<std::string> clashes_;
};
