#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/FileNode.h"

class CSyncClient;

// Window messages that tell the requesting window a listing is ready.
constexpr unsigned WM_REQUEST_REPLY3 = 1184;
constexpr unsigned WM_REQUEST_REPLY4 = 1185;

// One request of the windows for the background worker.
struct BackgroundRequest {
    // 1 apply the links of `folders`; 2 link `folders` again; 3 list the
    // whole remote tree and the shares of others; 4 list the share folders
    // of others and their shares. Other kinds do nothing.
    int kind = 0;
    std::map<std::string, std::string> folders;  // server folder -> local folder
    // Tells the requesting window (posts the message; never waits for it).
    std::function<void(unsigned message)> notify;
};

// The process's queue of background requests: its worker runs link and
// share requests against the sync engine away from the window thread and
// tells the requesting window when a listing is ready. Start-up lets the
// queue run, the main window's teardown stops it. The worker thread is made
// when the first request is queued while the queue runs, and waits for the
// next request without polling; nothing in the program queues a request
// yet, so no thread is made at all.
class RequestQueue {
public:
    // What the listings of kinds 3 and 4 left, copied out under the lock.
    struct Results {
        FileNodeList remoteTree;                                            // kind 3
        std::vector<std::string> treeShareFolders;                          // kind 3
        std::map<std::string, std::pair<std::string, int>> treeShareMarks;  // kind 3
        std::vector<std::string> shareFolders;                              // kind 4
        std::vector<std::string> shareListFolders;                          // kind 4
        std::map<std::string, std::pair<std::string, int>> shareListMarks;  // kind 4
    };

    static RequestQueue& Instance();

    RequestQueue() = default;
    ~RequestQueue();
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // The engine facade the requests use; none: requests do nothing.
    void SetEngine(CSyncClient* engine);
    // Sets the running flag; the worker (ThreadProc) starts with the first
    // request queued (at once when requests wait already).
    void Start();
    // Clears the running flag and waits until the worker has ended (after
    // its current request).
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    // Whether the worker thread exists now.
    bool HasWorker() const;

    // Appends a request (for a producer; the worker takes them in order).
    void Push(BackgroundRequest request);
    std::size_t Pending() const;

    // Runs one request on the calling thread.
    void RunRequest(const BackgroundRequest& request);

    Results GetResults() const;

private:
    void ThreadProc();
    // Under m_lock: makes the worker when the queue runs, holds requests and
    // has none yet.
    void StartWorkerLocked();

    // Guards the queue, the results, the engine pointer and the thread object.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;  // a request came, or the queue stops
    std::deque<BackgroundRequest> m_queue;
    Results m_results;
    CSyncClient* m_engine = nullptr;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};
