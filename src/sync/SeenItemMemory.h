#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "sync/COperationNotify.h"

// The item last seen at each path, for the change collector. Paths are kept
// compactly: each folder's path is held once, and an item by its folder's
// number and its own name, so a deep tree costs little more than a flat one.
// Every operation takes full paths ("/root/a/b"). Not thread-safe.
class SeenItemMemory {
public:
    // A new path past `limit` paths: the memory starts afresh.
    explicit SeenItemMemory(std::size_t limit) : m_limit(limit) {}

    // The item last seen at the path; unknown when none is remembered.
    FileIdentity find(const std::string& path) const;
    // Remembers the item at the path (an unknown one is not remembered).
    void note(const std::string& path, const FileIdentity& identity);
    // Forgets the path itself.
    void erase(const std::string& path);
    // Forgets everything below the folder.
    void forgetBelow(const std::string& folder);
    // What was below `from` is below `to` now; what was below `to` is gone.
    void moveBelow(const std::string& from, const std::string& to);

    std::size_t size() const { return m_items.size(); }
    void clear();

private:
    struct Folder {
        std::uint32_t number = 0;
        std::size_t items = 0;  // items remembered directly in it
    };
    using Key = std::pair<std::uint32_t, std::string>;  // folder number, name

    static std::pair<std::string, std::string> Split(const std::string& path);
    // Drops the folder's own items and its entry.
    std::map<std::string, Folder>::iterator DropFolder(std::map<std::string, Folder>::iterator folder);

    const std::size_t m_limit;
    std::map<std::string, Folder> m_folders;  // folder path (no trailing "/") -> its number
    std::map<Key, FileIdentity> m_items;
    std::uint32_t m_nextNumber = 1;
};
