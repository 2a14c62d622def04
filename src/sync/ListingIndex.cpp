#include "sync/ListingIndex.h"

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t ListingIndex::FoldedHash::operator()(std::string_view key) const {
    // FNV-1a over the folded bytes.
    std::size_t hash = 1469598103934665603ULL;
    for (char c : key) {
        hash ^= static_cast<unsigned char>(FoldAscii(c));
        hash *= 1099511628211ULL;
    }
    return hash;
}

bool ListingIndex::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

void ListingIndex::clear() {
    index_.clear();
    clashes_.clear();
}

void ListingIndex::add(const std::string& path, const void* item) {
    auto [it, inserted] = index_.try_emplace(std::string_view(path), Slot{path, item});
    if (!inserted && it->second.spelling != path) clashes_.push_back(path);
}

void ListingIndex::build(const std::vector<FileNode>& listing) {
    clear();
    index_.reserve(listing.size());
    for (const FileNode& entry : listing) add(entry.name, &entry);
}

void ListingIndex::build(std::vector<FileState>& rows) {
    clear();
    index_.reserve(rows.size());
    for (const FileState& row : rows) add(row.path, &row);
}

const ListingIndex::Slot* ListingIndex::find(std::string_view path) const {
    const auto it = index_.find(path);
    return it == index_.end() ? nullptr : &it->second;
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
    return slot != nullptr && slot->spelling == path;
}
