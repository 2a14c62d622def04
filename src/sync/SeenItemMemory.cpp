#include "sync/SeenItemMemory.h"

#include <vector>

namespace {

bool IsBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path[folder.size()] == '/' && path.compare(0, folder.size(), folder) == 0;
}

}  // namespace

std::pair<std::string, std::string> SeenItemMemory::Split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

FileIdentity SeenItemMemory::find(const std::string& path) const {
    const auto [folder, name] = Split(path);
    const auto f = m_folders.find(folder);
    if (f == m_folders.end()) return FileIdentity();
    const auto it = m_items.find(Key(f->second.number, name));
    return it == m_items.end() ? FileIdentity() : it->second;
}

void SeenItemMemory::note(const std::string& path, const FileIdentity& identity) {
    if (!identity.known()) return;
    auto [folder, name] = Split(path);
    auto f = m_folders.find(folder);
    if (f != m_folders.end()) {
        const auto held = m_items.find(Key(f->second.number, name));
        if (held != m_items.end()) {
            held->second = identity;
            return;
        }
    }
    if (m_items.size() >= m_limit) {
        clear();
        f = m_folders.end();
    }
    if (f == m_folders.end()) f = m_folders.emplace(std::move(folder), Folder{m_nextNumber++, 0}).first;
    m_items.emplace(Key(f->second.number, std::move(name)), identity);
    ++f->second.items;
}

void SeenItemMemory::erase(const std::string& path) {
    const auto [folder, name] = Split(path);
    const auto f = m_folders.find(folder);
    if (f == m_folders.end() || m_items.erase(Key(f->second.number, name)) == 0) return;
    if (--f->second.items == 0) m_folders.erase(f);
}

std::map<std::string, SeenItemMemory::Folder>::iterator SeenItemMemory::DropFolder(
    std::map<std::string, Folder>::iterator folder) {
    const std::uint32_t number = folder->second.number;
    m_items.erase(m_items.lower_bound(Key(number, std::string())), m_items.lower_bound(Key(number + 1, std::string())));
    return m_folders.erase(folder);
}

void SeenItemMemory::forgetBelow(const std::string& folder) {
    const auto own = m_folders.find(folder);
    if (own != m_folders.end()) DropFolder(own);
    for (auto it = m_folders.lower_bound(folder + "/"); it != m_folders.end() && IsBelow(it->first, folder);)
        it = DropFolder(it);
}

void SeenItemMemory::moveBelow(const std::string& from, const std::string& to) {
    // The items keep their folders' numbers; only the folders' paths change.
    std::vector<decltype(m_folders)::node_type> moved;
    const auto own = m_folders.find(from);
    if (own != m_folders.end()) moved.push_back(m_folders.extract(own));
    for (auto it = m_folders.lower_bound(from + "/"); it != m_folders.end() && IsBelow(it->first, from);)
        moved.push_back(m_folders.extract(it++));
    if (moved.empty()) return;
    forgetBelow(to);
    for (auto& node : moved) {
        node.key() = to + node.key().substr(from.size());
        m_folders.insert(std::move(node));
    }
}

void SeenItemMemory::clear() {
    m_folders.clear();
    m_items.clear();
    m_nextNumber = 1;
}
