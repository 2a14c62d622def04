#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/FileNode.h"
#include "store/FileState.h"

// Lookups of the remote check by server path, with the state table's rule
// for names: paths that differ only in the case of A to Z are one key (the
// table keys its rows that way). The first spelling of a key wins; a later
// entry spelt otherwise is a case clash, which the check reports and leaves
// alone (neither fetched nor taken as a reason to delete).
//
// One index over a listing (the entry's name is its server path) and one
// over loaded state rows. Both keep pointers into the container they were
// built from: rebuild after the container changes.
class ListingIndex {
public:
    ListingIndex() = default;

    void build(const std::vector<FileNode>& listing);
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

    std::size_t size() const { return index_.size(); }

private:
    struct Slot {
        std::string_view spelling;
        const void* item;
    };
    struct FoldedHash {
        std::size_t operator()(std::string_view key) const;
    };
    struct FoldedEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };

    void add(const std::string& path, const void* item);
    const Slot* find(std::string_view path) const;

    // Keys are views of the indexed container's own texts (no copies).
    std::unordered_map<std::string_view, Slot, FoldedHash, FoldedEqual> index_;
    std::vector<std::string> clashes_;
};
