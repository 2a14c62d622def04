#pragma once

#include <cstddef>
#include <string>
#include <cstdint>
#include <string_view>
#include <vector>

#include "net/FileNode.h"
#include "store/FileState.h"

// Lookups of the remote check by server path, with the state table's rule
// for names: paths that differ only in the case of A to Z are one key (the
// table keys its rows that way). Of a listing's spellings of one key, the one
// a state row already holds wins (that row's own item: a newcomer spelt
// otherwise, listed before it, must not hide it), else the first; every other
// entry of the key is a case clash, which the check reports and leaves alone
// (neither fetched nor taken as a reason to delete).
//
// One index over a listing (the entry's name is its server path) and one
// over loaded state rows. Both keep pointers into the container they were
// built from: rebuild after the container changes.
class ListingIndex {
public:
    ListingIndex() = default;

    void build(const FileNodeList& listing);
    // The same, with the spellings the rows index `rows` holds preferred.
    void build(const FileNodeList& listing, const ListingIndex& rows);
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
    // `preferred`: the path takes the key from another spelling held before.
    void add(const std::string& path, const void* item, bool preferred = false);
    const Slot* find(std::string_view path) const;

    // Keys are the indexed container's own texts (no copies). The table
    // holds at most half as many keys as places, so probes stay short; it
    // takes 8 bytes a place and 16 a key.
    std::vector<Slot> slots_;
    std::vector<Place> places_;
    std::vector<std::string> clashes_;
};
