#pragma once

#include <atomic>
#include <memory>
#include <string>

// The requests that the desktop side sends over the private channel, and
// the rules that turn their texts into what the main window acts on.
namespace ShellRequest {

// A place among the requests that wait for the window; given up when the
// last copy of it goes.
using Place = std::shared_ptr<void>;

// One received request, as the channel's thread posts it to the window.
struct Record {
    unsigned code = 0;
    std::string text;
    Place place;  // held until the window has handled the request
};

// Bounds how many received requests wait for the window at once: the
// channel's thread takes a place for each request it posts, and a request
// that finds every place taken is dropped, so a peer that floods the
// channel cannot pile up messages (of up to 64 KiB each) in the window's
// queue. Any thread.
class Backlog {
public:
    static constexpr int kMaxWaiting = 16;

    explicit Backlog(int limit = kMaxWaiting);
    // A place, or null when `limit` requests wait already.
    Place Take();
    int Waiting() const { return m_waiting->load(); }

private:
    std::shared_ptr<std::atomic<int>> m_waiting;
    int m_limit;
};

// What the window keeps of a request and the message it posts itself.
struct Parsed {
    unsigned post = 0;    // 0: nothing to do
    std::string payload;  // the kept item or text
};

// The text without every leading and trailing "|".
std::string TrimBars(const std::string& text);

// Codes 21, 22, 23, 25 and 26 keep the first item of the trimmed text;
// 31 keeps the whole trimmed text (the "|"-separated items); 24 keeps the
// text as received. An empty item posts nothing, nor does any other code.
Parsed Parse(unsigned code, const std::string& text);

// A local folder path without trailing "/" (a lone "/" stays).
std::string TrimTrailingSlash(const std::string& path);

// The last name of a local path ("/home/u/Work" -> "Work").
std::string FolderName(const std::string& path);

// What stopping the sync of a folder names: a folder inside the sync
// folder by its server path alone (local path empty); a linked folder
// elsewhere by its local path and "/" + its name. Not ok for the sync
// folder itself and for a path with no separator.
struct UnlinkTarget {
    bool ok = false;
    std::string localPath;
    std::string serverPath;
};
UnlinkTarget ResolveUnlink(const std::string& folder, const std::string& syncFolder);

}  // namespace ShellRequest
