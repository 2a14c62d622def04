/*
 * Runs queued background requests on one worker thread. Push appends under m_lock and makes the
 * worker if the queue runs. ThreadProc sleeps on m_wake, copies the head request, runs it with the
 * lock released, then pops it. RunRequest reads the engine pointer under the lock and swaps each
 * listing's results in as a whole. Stop takes the thread object out under the lock and joins it
 * after releasing the lock, so the worker can still take the lock to see the cleared flag.
 */
#include "app/mainwindow/RequestQueue.h"

#include "sync/CSyncClient.h"

// A function-local static, made on first use; its destructor calls Stop at program end.
RequestQueue& RequestQueue::Instance() {
    static RequestQueue queue;
    return queue;
}

RequestQueue::~RequestQueue() { Stop(); }

void RequestQueue::SetEngine(CSyncClient* engine) {
    std::lock_guard<std::mutex> g(m_lock);
    m_engine = engine;
}

// Requests pushed before Start wait in the queue; StartWorkerLocked makes the worker for them
// here.
void RequestQueue::Start() {
    std::lock_guard<std::mutex> g(m_lock);
    m_running = true;
    StartWorkerLocked();
}

void RequestQueue::StartWorkerLocked() {
    // Makes a worker only while running, with work queued, and with no thread object held; a
    // second Push while the worker lives only wakes it.
    if (!m_running.load() || m_queue.empty() || m_thread.joinable()) return;
    m_thread = std::thread([this] { ThreadProc(); });
}

// After Stop the thread object is empty, so a later Start and Push make a fresh worker; requests
// still queued stay in m_queue unrun.
void RequestQueue::Stop() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_running = false;
        // Called on the worker itself, it cannot join itself: the thread object stays, and the
        // worker ends at its next check of the flag.
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) worker = std::move(m_thread);
    }
    // Notified after the lock is released, so the woken worker does not block on it at once.
    m_wake.notify_all();
    if (worker.joinable()) worker.join();
}

bool RequestQueue::HasWorker() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_thread.joinable();
}

void RequestQueue::Push(BackgroundRequest request) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.push_back(std::move(request));
        StartWorkerLocked();
    }
    m_wake.notify_all();
}

std::size_t RequestQueue::Pending() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_queue.size();
}

RequestQueue::Results RequestQueue::GetResults() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_results;
}

void RequestQueue::ThreadProc() {
    for (;;) {
        // The head is copied, not taken: it stays queued while it runs, so Pending counts it until
        // the pop below.
        BackgroundRequest head;
        {
            std::unique_lock<std::mutex> g(m_lock);
            m_wake.wait(g, [this] { return !m_running.load() || !m_queue.empty(); });
            // Stopping ends the worker even with requests left queued.
            if (!m_running.load()) return;
            head = m_queue.front();
        }
        RunRequest(head);
        std::lock_guard<std::mutex> g(m_lock);
        // Pops only after the request has run; the emptiness check keeps pop_front off an empty
        // deque.
        if (!m_queue.empty()) m_queue.pop_front();
    }
}

void RequestQueue::RunRequest(const BackgroundRequest& request) {
    CSyncClient* engine;
    {
        std::lock_guard<std::mutex> g(m_lock);
        engine = m_engine;
    }
    // With no engine set the request does nothing, but the worker still pops it.
    if (!engine) return;
    switch (request.kind) {
    case 1:
        if (!request.folders.empty()) engine->applyLinks(request.folders);
        break;
    case 2:
        if (!request.folders.empty()) engine->relinkFolders(request.folders);
        break;
    case 3: {
        // The listings run without the lock; their results are swapped in
        // under it, so a reader never sees half a listing.
        FileNodeList tree;
        std::vector<std::string> folders;
        std::map<std::string, std::pair<std::string, int>> marks;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Cleared first: a reader during the listing sees an empty tree. When listRemoteTree
            // returns nonzero, the tree stays empty, the other kind-3 results keep their old
            // values, and no message is posted.
            m_results.remoteTree.clear();
        }
        if (engine->listRemoteTree("/", tree, true) != 0) break;
        engine->refreshOthersShares(folders, marks, false);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_results.remoteTree = std::move(tree);
            m_results.treeShareFolders = std::move(folders);
            m_results.treeShareMarks = std::move(marks);
        }
        if (request.notify) request.notify(WM_REQUEST_REPLY3);
        break;
    }
    case 4: {
        std::vector<std::string> shareFolders, folders;
        std::map<std::string, std::pair<std::string, int>> marks;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_results.shareFolders.clear();
        }
        // Unlike listRemoteTree, this call reports success as true; on false, shareFolders stays
        // cleared and nothing is posted.
        if (!engine->listOthersShareFolders(shareFolders)) break;
        engine->refreshOthersShares(folders, marks, true);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_results.shareFolders = std::move(shareFolders);
            m_results.shareListFolders = std::move(folders);
            m_results.shareListMarks = std::move(marks);
        }
        if (request.notify) request.notify(WM_REQUEST_REPLY4);
        break;
    }
    default: break;
    }
}
