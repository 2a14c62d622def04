#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "store/DebugLogEntry.h"

// The debug log: records queued by any thread and written to one file by a
// thread of the writer's own.
//
// The file is "<data folder>/log/YYYY-MM-DD.log", named by the UTC date when
// the writer is made and kept for the writer's whole life; a later process on
// the same UTC day appends to the same file. Each record is written as
// "FILE(<source>) LINE(<line>)", a line end, the text, a line end, with CR LF
// line ends (every "\n" of the record becomes "\r\n"), and reaches the file
// at once. Text is UTF-8, the ANSI code page of this platform.
//
// When the folder or the file cannot be made, records are still taken from
// the queue and formatted, but nothing is written. Nothing is reported.
class DebugLogWriter {
public:
    // A record is cut to this many characters less one, so one record never
    // grows the log without bound.
    static constexpr std::size_t kRecordBufferChars = 1024;
    // How long the writer thread sleeps when the queue is empty.
    static constexpr std::chrono::milliseconds kIdleSleep{100};

    // The process-wide writer; the first call makes it and opens its file in
    // the "log" folder of the program's data folder.
    static DebugLogWriter& Instance();

    // A writer whose file lies in `logFolder` (made when missing), named by
    // the UTC date of `startTime`.
    DebugLogWriter(const std::string& logFolder, std::time_t startTime);
    // Stops the writer thread and waits for it (it ends within one record or
    // one idle sleep); records still queued are dropped with the process.
    ~DebugLogWriter();
    DebugLogWriter(const DebugLogWriter&) = delete;
    DebugLogWriter& operator=(const DebugLogWriter&) = delete;

    // Appends a record to the queue. Any thread.
    void Enqueue(const std::string& text, const std::string& sourceFile, int line);

    // When the debug-log switch is on: clears the stop flag and starts the
    // writer thread, unless one is running already; an earlier thread that
    // was told to stop is waited for first, so two writers never share the
    // queue. Nothing when the switch is off.
    void Start();

    // Tells the writer thread to end after its current record; does not wait.
    // Records still queued stay queued until the next Start.
    void Stop();

    // Wakes the writer and waits until the queue is empty, the writer has
    // ended, or the time-out has passed. True when the queue is empty.
    bool Flush(std::chrono::milliseconds timeout);

    std::size_t QueuedCount() const;
    bool IsRunning() const;
    const std::string& FilePath() const { return filePath_; }

    // "YYYY-MM-DD.log" for the UTC date of `t`.
    static std::string FileNameFor(std::time_t t);
    // The bytes one record puts into the file.
    static std::string FormatRecord(const DebugLogEntry& entry);

private:
    void Run();
    bool TakeOldest(DebugLogEntry& entry);
    void RemoveOldest();
    void WriteBytes(const std::string& bytes);
    void JoinEndedThread();

    std::string filePath_;
    int fd_ = -1;

    mutable std::mutex lock_;          // guards queue_ and flushWaiters_
    std::condition_variable wake_;     // wakes the writer from its idle sleep
    std::condition_variable changed_;  // a record was written or the writer ended
    std::deque<DebugLogEntry> queue_;
    int flushWaiters_ = 0;

    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::mutex threadLock_;  // serialises Start, Stop's join and the destructor
    std::thread thread_;
};
