#include "store/DebugLogWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ProgramFolders.h"
#include "store/DebugLog.h"

namespace {

// The first `maxChars` characters of a UTF-8 text; a character is never cut.
std::string CutToChars(const std::string& text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool startsChar = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsChar && chars++ == maxChars) return text.substr(0, i);
    }
    return text;
}

// Every line of the log ends in CR LF, the line end its readers expect.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

DebugLogWriter& DebugLogWriter::Instance() {
    static DebugLogWriter writer(platform::DataFolder() + "/log", std::time(nullptr));
    return writer;
}

DebugLogWriter::DebugLogWriter(const std::string& logFolder, std::time_t startTime)
    : filePath_(logFolder + "/" + FileNameFor(startTime)) {
    if (platform::EnsureFolder(logFolder))
        fd_ = ::open(filePath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

DebugLogWriter::~DebugLogWriter() {
    Stop();
    {
        std::lock_guard<std::mutex> guard(threadLock_);
        if (thread_.joinable()) thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
}

std::string DebugLogWriter::FileNameFor(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char name[64];
    std::snprintf(name, sizeof name, "%4.4d-%2.2d-%2.2d.log", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    return name;
}

std::string DebugLogWriter::FormatRecord(const DebugLogEntry& entry) {
    const std::string record = "FILE(" + entry.sourceFile + ") LINE(" + std::to_string(entry.line) + ")\n" + entry.text;
    return WithCrLf(CutToChars(record, kRecordBufferChars - 1) + "\n");
}

void DebugLogWriter::Enqueue(const std::string& text, const std::string& sourceFile, int line) {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(DebugLogEntry{sourceFile, line, text});
}

void DebugLogWriter::Start() {
    if (!DebugLogSwitch()) return;
    std::lock_guard<std::mutex> guard(threadLock_);
    if (running_ && !stop_) return;
    JoinEndedThread();
    stop_ = false;
    running_ = true;
    thread_ = std::thread(&DebugLogWriter::Run, this);
}

// Waits for a thread that was told to stop (or has ended) before a new one
// takes the queue. Called with threadLock_ held.
void DebugLogWriter::JoinEndedThread() {
    if (!thread_.joinable()) return;
    Stop();
    thread_.join();
}

void DebugLogWriter::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
}

bool DebugLogWriter::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(lock_);
    ++flushWaiters_;
    wake_.notify_all();
    const bool empty = changed_.wait_for(lk, timeout, [this] { return queue_.empty() || !running_; });
    --flushWaiters_;
    return empty && queue_.empty();
}

std::size_t DebugLogWriter::QueuedCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
}

bool DebugLogWriter::IsRunning() const { return running_; }

bool DebugLogWriter::TakeOldest(DebugLogEntry& entry) {
    std::unique_lock<std::mutex> lk(lock_);
    if (!queue_.empty()) {
        entry = queue_.front();
        return true;
    }
    // Idle: sleep, unless told to stop or someone waits for the queue.
    wake_.wait_for(lk, kIdleSleep, [this] { return stop_ || (flushWaiters_ > 0 && !queue_.empty()); });
    return false;
}

void DebugLogWriter::RemoveOldest() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.pop_front();
    }
    changed_.notify_all();
}

void DebugLogWriter::Run() {
    DebugLogEntry entry;
    while (!stop_) {
        if (!TakeOldest(entry)) continue;
        // The file is written outside the lock, so enqueuing threads never
        // wait for the disk. Only this thread removes records, so the oldest
        // is still the one just written.
        WriteBytes(FormatRecord(entry));
        RemoveOldest();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        running_ = false;
    }
    changed_.notify_all();
}

void DebugLogWriter::WriteBytes(const std::string& bytes) {
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}
