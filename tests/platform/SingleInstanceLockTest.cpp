/*
 * Tests the lock that keeps a second instance from running: where its file lives, how it behaves
 * between processes and between objects of one process, and what it refuses to lock. Cross-process
 * tests fork holders and talk to them over two pipes, one to report whether the lock was taken and
 * one to tell the holder to end. WaitAndAcquire takes its sleep as a callback, so a test can count
 * the steps and end the holder at a chosen step instead of really waiting.
 */
#include "platform/SingleInstanceLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using platform::SingleInstanceLock;
using Result = SingleInstanceLock::Result;

// A child process that takes the lock, says so through `ready`, and holds it
// until a byte arrives on `release`; it then ends without releasing, so the
// system gives the lock up as it does when a program exits or crashes.
pid_t StartHolder(const std::string& name, int ready, int release) {
    pid_t pid = ::fork();
    // In the parent, fork returns the child's id, or -1 on failure, which the caller checks. Only
    // the child goes on past this line.
    if (pid != 0) return pid;
    SingleInstanceLock lock(name);
    // The child blocks on the read below until the test writes to release.
    char r = lock.TryAcquire() == Result::Acquired ? 'y' : 'n';
    (void)!::write(ready, &r, 1);
    char c;
    (void)!::read(release, &c, 1);
    ::_exit(r == 'y' ? 0 : 1);
}

TEST(SingleInstanceLock, LockFileLivesInTheRuntimeFolderElseTheDataFolder) {
    // A trailing slash on the runtime folder is dropped. Without a runtime folder, or with a
    // relative one, the lock file goes in the folder named by TAVLO_HOME, as the name plus
    // ".lock".
    tavlo::test::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/1000/");
    env.Set("TAVLO_HOME", "/data/home");
    EXPECT_EQ(SingleInstanceLock::LockFilePath("TavlonDriver.exe"), "/run/user/1000/TavlonDriver.exe.lock");
    env.Set("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(SingleInstanceLock::LockFilePath("TavlonDriver.exe"), "/data/home/TavlonDriver.exe.lock");
    env.Set("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(SingleInstanceLock::LockFilePath("TavlonDriver.exe"), "/data/home/TavlonDriver.exe.lock");
}

TEST(SingleInstanceLock, TwoProcessesContendAndTheWaiterGetsItWhenTheHolderEnds) {
    tavlo::test::TempDir dir;
    tavlo::test::ScopedEnv env("XDG_RUNTIME_DIR", dir.str().c_str());
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The holder takes the lock first and answers 'y' on ready.
    pid_t holder = StartHolder("TavlonDriver.exe", ready[1], release[0]);
    ASSERT_GT(holder, 0);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ASSERT_EQ(r, 'y');

    // The default-constructed lock contends with the holder, so its default name is the one the
    // holder used.
    SingleInstanceLock second;
    EXPECT_EQ(second.TryAcquire(), Result::HeldElsewhere);
    EXPECT_FALSE(second.IsHeld());

    // The waiter polls; after its third step the holder is told to end.
    int steps = 0;
    // Called in place of sleeping between attempts. The third call releases the holder and reaps
    // it, so the attempt after it succeeds.
    auto sleeper = [&](std::chrono::milliseconds step) {
        EXPECT_EQ(step, std::chrono::milliseconds(100));
        if (++steps == 3) {
            (void)!::write(release[1], "x", 1);
            int status = 0;
            ::waitpid(holder, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    };
    // Three failed attempts, each followed by a sleep, then success, so steps ends at 3.
    EXPECT_EQ(second.WaitAndAcquire(std::chrono::milliseconds(100), sleeper), Result::Acquired);
    EXPECT_EQ(steps, 3);
    EXPECT_TRUE(second.IsHeld());

    // Now the other way round: a second process cannot take it.
    pid_t other = StartHolder("TavlonDriver.exe", ready[1], release[0]);
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    EXPECT_EQ(r, 'n');
    (void)!::write(release[1], "x", 1);
    ::waitpid(other, nullptr, 0);

    second.Release();
    // After Release, the same object can take the lock again.
    EXPECT_EQ(second.TryAcquire(), Result::Acquired);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(SingleInstanceLock, TwoLockObjectsOfOneProcessAlsoExcludeEachOther) {
    tavlo::test::TempDir dir;
    tavlo::test::ScopedEnv env("XDG_RUNTIME_DIR", dir.str().c_str());
    // a and b share the name x; c has another name.
    SingleInstanceLock a("x"), b("x"), c("y");
    EXPECT_EQ(a.TryAcquire(), Result::Acquired);
    // Acquiring again while the lock is already held succeeds.
    EXPECT_EQ(a.TryAcquire(), Result::Acquired);
    // The lock also excludes another object in the same process, not only other processes.
    EXPECT_EQ(b.TryAcquire(), Result::HeldElsewhere);
    EXPECT_EQ(c.TryAcquire(), Result::Acquired);
    a.Release();
    EXPECT_EQ(b.TryAcquire(), Result::Acquired);
}

TEST(SingleInstanceLock, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    tavlo::test::TempDir dir;
    tavlo::test::ScopedEnv env("XDG_RUNTIME_DIR", dir.str().c_str());
    // A holder that starts another program (as a restart does) and then
    // ends without giving the lock up itself.
    int pids[2];
    // The pipe carries the spawned program's id back to the test.
    ASSERT_EQ(::pipe(pids), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        SingleInstanceLock lock;
        if (lock.TryAcquire() != Result::Acquired) ::_exit(1);
        pid_t started = 0;
        char arg0[] = "sleep", arg1[] = "30";
        char* argv[] = {arg0, arg1, nullptr};
        // The spawned program outlives the holder. The check below shows it keeps no lock once the
        // holder exits.
        if (::posix_spawnp(&started, "sleep", nullptr, nullptr, argv, environ) != 0) ::_exit(2);
        (void)!::write(pids[1], &started, sizeof started);
        ::_exit(0);
    }
    pid_t started = 0;
    // Reading the id first confirms the spawn happened before the holder is reaped.
    ASSERT_EQ(::read(pids[0], &started, sizeof started), static_cast<ssize_t>(sizeof started));
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    SingleInstanceLock next;
    EXPECT_EQ(next.TryAcquire(), Result::Acquired);  // the started program holds nothing
    ::kill(started, SIGKILL);
    ::close(pids[0]);
    ::close(pids[1]);
}

TEST(SingleInstanceLock, AnUnusableFolderIsAFailureNotAnotherInstance) {
    tavlo::test::TempDir dir;
    ASSERT_TRUE(tavlo::test::WriteFile(dir.file("file"), "x"));
    // The runtime folder is a regular file, so no lock file can be made under it.
    tavlo::test::ScopedEnv env("XDG_RUNTIME_DIR", dir.file("file").c_str());
    SingleInstanceLock lock;
    EXPECT_EQ(lock.TryAcquire(), Result::Failed);
    EXPECT_FALSE(lock.LastError().empty());
    int steps = 0;
    // A failure is not waited out: WaitAndAcquire returns at once without calling the sleeper.
    EXPECT_EQ(lock.WaitAndAcquire(std::chrono::milliseconds(100), [&](auto) { ++steps; }), Result::Failed);
    EXPECT_EQ(steps, 0);
}

// Each row puts something other than a fresh file at the lock file's name. Only a plain file left
// by an earlier holder may be locked, and its contents are then replaced with this process's id
// and a line end.
TEST(SingleInstanceLock, OnlyAPlainFileIsLockedAndNothingALinkPointsAtIsWritten) {
    tavlo::test::TempDir dir;
    tavlo::test::ScopedEnv env("XDG_RUNTIME_DIR", dir.str().c_str());
    const std::string lockPath = SingleInstanceLock::LockFilePath("x");
    const std::string target = dir.file("precious");
    struct Case {
        const char* name;
        std::function<bool()> make;  // puts something at the lock file's name
        Result expected;
    } cases[] = {
        {"a symbolic link to a file", [&] { return ::symlink(target.c_str(), lockPath.c_str()) == 0; }, Result::Failed},
        {"a dangling symbolic link", [&] { return ::symlink(dir.file("made-by-link").c_str(), lockPath.c_str()) == 0; },
         Result::Failed},
        {"a second name of a file", [&] { return ::link(target.c_str(), lockPath.c_str()) == 0; }, Result::Failed},
        {"a folder", [&] { return ::mkdir(lockPath.c_str(), 0700) == 0; }, Result::Failed},
        {"a pipe", [&] { return ::mkfifo(lockPath.c_str(), 0600) == 0; }, Result::Failed},
        {"a file left by an earlier holder", [&] { return tavlo::test::WriteFile(lockPath, "12345678\n"); },
         Result::Acquired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // target is rewritten for each row and checked unchanged afterwards, so no row may write
        // through a link.
        ASSERT_TRUE(tavlo::test::WriteFile(target, "keep me"));
        ASSERT_TRUE(c.make());
        SingleInstanceLock lock("x");
        EXPECT_EQ(lock.TryAcquire(), c.expected);
        EXPECT_EQ(lock.IsHeld(), c.expected == Result::Acquired);
        EXPECT_EQ(lock.LastError().empty(), c.expected == Result::Acquired);
        EXPECT_EQ(tavlo::test::ReadFile(target), "keep me");
        // A dangling link must not lead to a file being made at the name it points to.
        EXPECT_FALSE(std::filesystem::exists(dir.file("made-by-link")));
        if (c.expected == Result::Acquired) {
            EXPECT_EQ(tavlo::test::ReadFile(lockPath), std::to_string(::getpid()) + "\n");
        }
        lock.Release();
        // Each row's make needs the name free, so the name is cleared before the next row.
        std::filesystem::remove(lockPath);
    }
}

}  // namespace
