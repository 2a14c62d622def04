/*
 * Prints each engine callback and each harness step as one line on standard output, through a
 * queue. Callers append lines to a bounded deque under lock_. A printer thread started in the
 * constructor takes the whole deque at once and writes it without the lock. Progress records and
 * idle notices are filtered so that repeats are not printed. finish, also run by the destructor,
 * stops new lines and joins the printer after the queue is empty.
 */
#include "HarnessListener.h"

#include <cstdio>

#include "sync/FolderWatchHost.h"

HarnessListener::HarnessListener() : printer_([this] { print(); }) {}

HarnessListener::~HarnessListener() { finish(); }

void HarnessListener::say(const std::string& line) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // After finish starts, a line is neither queued nor counted as dropped.
        if (finishing_) return;
        // A full queue (kMaxQueued lines) counts the line instead of growing, so a stalled
        // standard output cannot use up memory.
        if (lines_.size() >= kMaxQueued) {
            ++dropped_;
            return;
        }
        lines_.push_back(line);
    }
    ready_.notify_one();
}

void HarnessListener::finish() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        finishing_ = true;
    }
    ready_.notify_one();
    if (printer_.joinable()) printer_.join();
}

void HarnessListener::print() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Ends only when the queue is empty and finishing_ is set, so every line queued before
        // finish is still written.
        ready_.wait(guard, [this] { return !lines_.empty() || finishing_; });
        if (lines_.empty() && finishing_) break;
        std::deque<std::string> batch;
        // The whole queue is taken at once and written after unlocking, so say() waits only for
        // the swap and never for stdout.
        batch.swap(lines_);
        const std::size_t dropped = dropped_;
        dropped_ = 0;
        guard.unlock();
        // The drop count is printed once per batch and then reset to zero.
        if (dropped != 0) std::fprintf(stdout, "(%zu lines dropped)\n", dropped);
        for (const std::string& line : batch) std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
        guard.lock();
    }
}

bool HarnessListener::progressWorthALine(const TransferStatus& status) {
    std::lock_guard<std::mutex> guard(lock_);
    // Uploads (type 1) and downloads (type 2) each have their own last path, so the two directions
    // do not hide each other's first record.
    std::string& last = lastProgress_[status.type == 1 ? 0 : 1];
    const bool done = status.total != 0 && status.position >= status.total;
    const bool first = status.path != last;
    // Example: path "a" at 0/100, 50/100, 100/100 prints the first and the last record. The done
    // record clears last, so a later transfer of "a" prints again.
    last = done ? std::string() : status.path;
    return first || done;
}

void HarnessListener::OnTransferStatus(const TransferStatus& status) {
    if (status.type == 1 || status.type == 2) {
        if (!progressWorthALine(status)) return;
        say(std::string(status.type == 1 ? "upload " : "download ") + status.path + " " +
            std::to_string(status.position) + "/" + std::to_string(status.total) + " bytes, code " +
            std::to_string(status.noticeCode));
        return;
    }
    // Records other than progress with code 0 and no path are treated as idle notices; any other
    // record prints as a notice line.
    if (status.noticeCode == 0 && status.path.empty()) {
        // The idle notice comes after every quiet round: one line per change.
        const std::string line = std::string("idle: ") + (status.allSynced ? "all in sync" : "not all in sync") +
                                 ", queued uploads " + std::to_string(status.uploadQueueLength) + ", downloads " +
                                 std::to_string(status.downloadQueueLength);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // An idle line equal to the previous one is skipped, so only changes are printed.
            if (line == lastIdle_) return;
            lastIdle_ = line;
        }
        say(line);
        return;
    }
    say("notice " + std::to_string(status.noticeCode) + " " + status.path);
}

void HarnessListener::OnConnectionState(bool connected) {
    say(connected ? "connection: server reachable" : "connection: server unreachable");
}

void HarnessListener::WatchFolders(bool start, const std::string& path) {
    say(std::string(start ? "watch start " : "watch stop ") + (path.empty() ? "(all)" : path));
    // With no watch host set, only the line is printed; a watch error is checked only when
    // starting.
    if (watchHost_ == nullptr) return;
    watchHost_->watchFolders(start, path);
    if (start && !watchHost_->lastWatchError().empty()) say("watch failed: " + watchHost_->lastWatchError());
}

void HarnessListener::OnTransferFinished(const std::string& localPath, const std::string& serverPath,
                                         unsigned char kind) {
    say("finished (kind " + std::to_string(static_cast<int>(kind)) + ") " + localPath + " <-> " + serverPath);
}

void HarnessListener::OnNewMessages(const std::vector<MessageInfo>& messages) {
    say("messages: " + std::to_string(messages.size()) + " new");
}

void HarnessListener::SetSyncStopped(bool stopped) { say(stopped ? "sync stopped" : "sync running"); }
