/*
 * Turns requests sent from the shell into main-window messages and works out what an unlink
 * request names. Parse maps a code to a message and a payload taken from '|'-separated text.
 * Backlog caps how many requests wait at once through a shared counter. ResolveUnlink maps a local
 * folder to a server path, with or without a local path.
 */
#include "app/shell/ShellRequest.h"

#include "app/mainwindow/MainWindowMessages.h"
#include "store/HelperPaths.h"

namespace ShellRequest {

Backlog::Backlog(int limit) : m_waiting(std::make_shared<std::atomic<int>>(0)), m_limit(limit) {}

// The compare-exchange reloads `waiting` on each failure and raises the count only while it is
// below the limit; with limit 2 and 2 waiting, Take returns null.
Place Backlog::Take() {
    int waiting = m_waiting->load();
    do {
        if (waiting >= m_limit) return nullptr;
    } while (!m_waiting->compare_exchange_weak(waiting, waiting + 1));
    // The deleter keeps the count alive, so a place may outlive its backlog.
    std::shared_ptr<std::atomic<int>> count = m_waiting;
    // Releasing the place runs the deleter, which gives its slot back.
    return Place(count.get(), [count](void*) { count->fetch_sub(1); });
}

// "||a|b||" gives "a|b"; an empty or all-bar text gives "".
std::string TrimBars(const std::string& text) {
    const auto first = text.find_first_not_of('|');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('|');
    return text.substr(first, last - first + 1);
}

Parsed Parse(unsigned code, const std::string& text) {
    using namespace mainwnd;
    Parsed out;
    switch (code) {
    case COPYDATA_OPENWEBFILE:
        out.payload = text;
        out.post = WM_SHELL_OPENWEBFILE;
        return out;
    case COPYDATA_SENDTO:
        out.payload = TrimBars(text);
        // A send-to text of bars only posts nothing.
        if (!out.payload.empty()) out.post = WM_SHELL_SENDTO;
        return out;
    case COPYDATA_DATA21:
    case COPYDATA_DATA22:
    case COPYDATA_DATA23:
    case COPYDATA_ADDSYNC:
    case COPYDATA_UNLINK: {
        const std::string trimmed = TrimBars(text);
        // Only the first field is kept: "|/home/u/a|x|" gives "/home/u/a".
        out.payload = trimmed.substr(0, trimmed.find('|'));
        if (out.payload.empty()) return out;
        out.post = code == COPYDATA_DATA21    ? WM_SHELL_DATA21
                   : code == COPYDATA_DATA22  ? WM_SHELL_DATA22
                   : code == COPYDATA_DATA23  ? WM_SHELL_DATA23
                   : code == COPYDATA_ADDSYNC ? WM_SHELL_ADDSYNC
                                              : WM_SHELL_UNLINK;
        return out;
    }
    default: return out;
    }
}

std::string TrimTrailingSlash(const std::string& path) {
    std::string out = path;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string FolderName(const std::string& path) {
    const std::string trimmed = TrimTrailingSlash(path);
    const auto slash = trimmed.rfind('/');
    // "/a/b/" gives "b"; text with no slash is returned whole.
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

UnlinkTarget ResolveUnlink(const std::string& folder, const std::string& syncFolder) {
    UnlinkTarget out;
    const std::string path = TrimTrailingSlash(folder);
    const std::string root = TrimTrailingSlash(syncFolder);
    // A path with no slash is refused, with `ok` left false.
    if (path.find('/') == std::string::npos) return out;
    if (!root.empty() && IsSameOrBelow(path, root)) {
        if (path.size() == root.size()) return out;  // the sync folder itself
        // Root "/home/u/Sync" and "/home/u/Sync/a" give serverPath "/a" and no local path; a root
        // of "/" keeps the whole path.
        out.serverPath = path.substr(root == "/" ? 0 : root.size());
        out.ok = true;
        return out;
    }
    // Outside the sync folder, the folder's own name becomes a top-level server path: "/data/x"
    // gives "/x" with local path "/data/x".
    const std::string name = FolderName(path);
    // "/" itself trims to an empty name and is refused.
    if (name.empty() || name == "/") return out;
    out.serverPath = "/" + name;
    out.localPath = path;
    out.ok = true;
    return out;
}

}  // namespace ShellRequest
