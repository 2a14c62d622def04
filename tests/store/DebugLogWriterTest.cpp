/*
 * Exercises the debug log writer. Records queued with Enqueue are written by a worker between
 * Start and Stop into a file named after a UTC date, and Flush waits, within a time limit, for the
 * queue to empty. The fixture turns the global debug-log switch on before each test and off after
 * it, because with the switch off Start does nothing and path lists queue nothing. Tests pin the
 * record format with CRLF line ends, the cutting of long records, appending by a later writer of
 * the same day, pausing with records kept, the shared instance under the data folder, and a folder
 * that cannot be used.
 */
#include "support/ScopedEnv.h"
#include "store/DebugLogWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/ProgramFolders.h"
#include "store/DebugLog.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

// 2014-06-30 12:00:00 UTC.
constexpr std::time_t kJune30Noon = 1404129600;

// The condition is polled every millisecond. After ten seconds the helper gives false, so a stuck
// writer fails the test instead of hanging it.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class DebugLogWriterTest : public ::testing::Test {
protected:
    void SetUp() override { SetDebugLogSwitch(true); }
    void TearDown() override { SetDebugLogSwitch(false); }
    std::string LogFolder() const { return dir.file("log"); }
    TempDir dir;
};

TEST_F(DebugLogWriterTest, FileIsNamedByTheUtcDateOfTheStart) {
    // The name comes from the UTC date of the start time, and the constructor already creates the
    // file.
    DebugLogWriter writer(LogFolder(), kJune30Noon);
    EXPECT_EQ(writer.FilePath(), LogFolder() + "/2014-06-30.log");
    EXPECT_TRUE(fs::exists(writer.FilePath())) << "the file is opened when the writer is made";
    EXPECT_EQ(DebugLogWriter::FileNameFor(0), "1970-01-01.log");
}

TEST_F(DebugLogWriterTest, ZoneEastOfUtcAtHalfPastMidnightGivesThePreviousDay) {
    // 2014-06-30 00:30 in Tokyo (UTC+9, no daylight saving).
    const std::time_t t = [] {
        // ScopedEnv restores TZ when the lambda returns, which is after mktime has used the zone.
        tavlo::test::ScopedEnv zone("TZ", "JST-9");
        std::tm local{};
        local.tm_year = 2014 - 1900;
        local.tm_mon = 5;
        local.tm_mday = 30;
        local.tm_min = 30;
        // With tm_isdst 0 in JST-9, 00:30 local on 30 June is 15:30 UTC on 29 June, hence the
        // earlier date.
        local.tm_isdst = 0;
        return std::mktime(&local);
    }();
    EXPECT_EQ(DebugLogWriter::FileNameFor(t), "2014-06-29.log");
}

TEST_F(DebugLogWriterTest, RecordsAreWrittenInOrderWithCrLfLineEnds) {
    DebugLogWriter writer(LogFolder(), kJune30Noon);
    // Records queued before Start wait and are then written in order. A newline inside text
    // becomes CRLF, a negative line number is printed as is, and empty text gives an empty line.
    writer.Enqueue("/docs/a.txt", ".\\Helper", 540);
    writer.Enqueue("two\nlines", "proxy.cpp", -7);
    writer.Enqueue("", "empty.cpp", 0);
    writer.Start();
    ASSERT_TRUE(writer.Flush(10s));
    EXPECT_EQ(ReadFile(writer.FilePath()),
              "FILE(.\\Helper) LINE(540)\r\n/docs/a.txt\r\n"
              "FILE(proxy.cpp) LINE(-7)\r\ntwo\r\nlines\r\n"
              "FILE(empty.cpp) LINE(0)\r\n\r\n");
}

TEST_F(DebugLogWriterTest, LongRecordIsCutAt1023CharactersWithoutSplittingOne) {
    DebugLogWriter writer(LogFolder(), kJune30Noon);
    const std::string prefix = "FILE(f) LINE(1)\n";   // 16 characters
    // The 16-character header plus 1006 x is 1022 characters, so exactly one é fits in 1023. The
    // other nine are dropped whole, never half a byte pair.
    std::string text(1006, 'x');                      // up to 1022 characters
    for (int i = 0; i < 10; ++i) text += "\xC3\xA9";  // then "é" x 10
    writer.Enqueue(text, "f", 1);
    writer.Start();
    ASSERT_TRUE(writer.Flush(10s));
    const std::string expected = "FILE(f) LINE(1)\r\n" + std::string(1006, 'x') + "\xC3\xA9" + "\r\n";
    EXPECT_EQ(ReadFile(writer.FilePath()), expected);
}

TEST_F(DebugLogWriterTest, LaterWriterOfTheSameDayAppends) {
    {
        DebugLogWriter first(LogFolder(), kJune30Noon);
        first.Enqueue("one", "a", 1);
        first.Start();
        ASSERT_TRUE(first.Flush(10s));
    }
    // One hour later is still the same UTC date, so this writer opens the same file and appends.
    DebugLogWriter second(LogFolder(), kJune30Noon + 3600);
    second.Enqueue("two", "b", 2);
    second.Start();
    ASSERT_TRUE(second.Flush(10s));
    EXPECT_EQ(ReadFile(second.FilePath()), "FILE(a) LINE(1)\r\none\r\nFILE(b) LINE(2)\r\ntwo\r\n");
}

TEST_F(DebugLogWriterTest, StopKeepsQueuedRecordsUntilTheNextStart) {
    DebugLogWriter writer(LogFolder(), kJune30Noon);
    writer.Start();
    writer.Enqueue("before pause", "a", 1);
    ASSERT_TRUE(writer.Flush(10s));
    writer.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !writer.IsRunning(); }));

    writer.Enqueue("while paused", "a", 2);
    // While stopped, nothing drains the queue: Flush times out and the record stays counted.
    EXPECT_FALSE(writer.Flush(1ms)) << "nobody writes while stopped";
    EXPECT_EQ(writer.QueuedCount(), 1u);

    writer.Start();
    writer.Start();  // a second start keeps the one running writer
    ASSERT_TRUE(writer.Flush(10s));
    EXPECT_EQ(ReadFile(writer.FilePath()), "FILE(a) LINE(1)\r\nbefore pause\r\nFILE(a) LINE(2)\r\nwhile paused\r\n");
}

TEST_F(DebugLogWriterTest, StopThenStartAtOnceNeverRunsTwoWriters) {
    DebugLogWriter writer(LogFolder(), kJune30Noon);
    // Twenty quick start-stop cycles must still leave each record written once and in order, so no
    // two workers run together.
    for (int i = 0; i < 20; ++i) {
        writer.Start();
        writer.Enqueue("record " + std::to_string(i), "a", i);
        writer.Stop();
    }
    writer.Start();
    ASSERT_TRUE(writer.Flush(10s));
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "FILE(a) LINE(" + std::to_string(i) + ")\r\nrecord " + std::to_string(i) + "\r\n";
    EXPECT_EQ(ReadFile(writer.FilePath()), expected);
}

TEST_F(DebugLogWriterTest, WithTheSwitchOffNothingStartsAndNothingIsQueued) {
    SetDebugLogSwitch(false);
    DebugLogWriter writer(LogFolder(), kJune30Noon);
    writer.Start();
    EXPECT_FALSE(writer.IsRunning());

    const std::size_t before = DebugLogWriter::Instance().QueuedCount();
    // The shared instance's queue size is unchanged, so path lists are dropped before queueing
    // while the switch is off.
    DebugLogPathList({"/a", "/b"});
    EXPECT_EQ(DebugLogWriter::Instance().QueuedCount(), before);
}

TEST_F(DebugLogWriterTest, PathListGoesToTheLogFolderOfTheDataFolder) {
    DebugLogWriter& writer = DebugLogWriter::Instance();
    EXPECT_EQ(fs::path(writer.FilePath()).parent_path(), fs::path(platform::DataFolder()) / "log");
    // The shared file may already hold text, so only the part appended after this size is
    // compared. Each path becomes a record with the same fixed header.
    const std::size_t before = ReadFile(writer.FilePath()).size();
    DebugLogPathList({"/x/one.txt", "/x/two.txt"});
    writer.Start();
    ASSERT_TRUE(writer.Flush(10s));
    writer.Stop();
    EXPECT_EQ(ReadFile(writer.FilePath()).substr(before),
              "FILE(.\\Helper) LINE(540)\r\n/x/one.txt\r\nFILE(.\\Helper) LINE(540)\r\n/x/two.txt\r\n");
}

TEST_F(DebugLogWriterTest, UnusableFolderDropsRecordsQuietly) {
    // A plain file stands where the folder should be, so no log file can be made there. Flush
    // still succeeds because records are drained and discarded.
    ASSERT_TRUE(WriteFile(dir.file("not-a-folder"), "x"));
    DebugLogWriter writer(dir.file("not-a-folder"), kJune30Noon);
    writer.Enqueue("lost", "a", 1);
    writer.Start();
    EXPECT_TRUE(writer.Flush(10s)) << "records still leave the queue";
    EXPECT_FALSE(fs::exists(writer.FilePath()));
}

}  // namespace
