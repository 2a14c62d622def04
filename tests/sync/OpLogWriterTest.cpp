// The operation log's rows as they land in a real user.db3: the action of
// every task type, data and type of successes and failures, the new path of
// moves, sessions, backup and unpack rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "store/CLocalDb.h"
#include "store/DbText.h"
#include "store/InstallationDatabases.h"
#include "support/RawDb.h"
#include "support/TempDir.h"
#include "sync/OpLogWriter.h"
#include "sync/Task.h"

namespace {

// The log table's rows in order, each row's columns joined with "|".
std::vector<std::string> LogRows(const std::string& dbFile, const std::string& columns) {
    return tavlo::test::RawDb(dbFile).Rows("select " + columns + " from log order by id");
}

constexpr char kRowColumns[] = "user, action, type, path, newpath, data";

// One user.db3 for the whole program: the process-wide access object keeps
// the folder of its first call, as it does in the application.
class OpLogWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Fixes the process's time zone before any row is stamped, so each otime text is built and
        // parsed under the same zone whatever the host uses.
        setenv("TZ", "UTC", 1);
        tzset();
        config = new tavlo::test::TempDir();
        ASSERT_TRUE(EnsureInstallationDatabases(config->str()));
        GetUserDb(config->str());  // what the start-up does before any writer runs
    }
    static void TearDownTestSuite() {
        delete config;
        config = nullptr;
    }
    // Empties the log so each test sees only its own rows; the per-type table calls this again for
    // every case.
    void SetUp() override { tavlo::test::RawDb(dbFile()).Exec("delete from log"); }

    static std::string dbFile() { return CLocalDb::MakeDbPath(config->str(), DB_USER); }
    static std::vector<std::string> Rows() { return LogRows(dbFile(), kRowColumns); }

    // The destination's server path shows up only where an action stores a new path; in the table
    // below that is type 4 alone, as "/dst/b.txt".
    static Task MakeTask(int type) {
        PathInfo source;
        source.serverPath = "/src/a.txt";
        source.localPath = "/local/src/a.txt";
        PathInfo destination;
        destination.serverPath = "/dst/b.txt";
        return Task(type, source, destination);
    }

    static tavlo::test::TempDir* config;
};

tavlo::test::TempDir* OpLogWriterTest::config = nullptr;

struct TaskRowCase {
    int type;
    std::string doneRow;    // after logTaskDone
    // Code 5 lands in the type column, and data becomes 1 where the type has data at all.
    std::string failedRow;  // after logTaskResult(..., 5)
};

TEST_F(OpLogWriterTest, EveryTaskTypeWritesItsActionWithDataOnlyForTypesThatHaveOne) {
    // Types 0 and 2 give action 3, 3 gives 6, 4 gives 7, 5 to 7 give 5, and 8 and 9 give 4 with
    // data. Type 10 gives 17. Types 1, 11 to 17 and the unknown 42 give 4 with data left empty,
    // done or failed.
    const std::vector<TaskRowCase> cases = {
        {0, "bob|3|0|/src/a.txt||0", "bob|3|5|/src/a.txt||1"},
        {1, "bob|4|0|/src/a.txt||", "bob|4|5|/src/a.txt||"},
        {2, "bob|3|0|/src/a.txt||0", "bob|3|5|/src/a.txt||1"},
        {3, "bob|6|0|/src/a.txt||0", "bob|6|5|/src/a.txt||1"},
        {4, "bob|7|0|/src/a.txt|/dst/b.txt|0", "bob|7|5|/src/a.txt|/dst/b.txt|1"},
        {5, "bob|5|0|/src/a.txt||0", "bob|5|5|/src/a.txt||1"},
        {6, "bob|5|0|/src/a.txt||0", "bob|5|5|/src/a.txt||1"},
        {7, "bob|5|0|/src/a.txt||0", "bob|5|5|/src/a.txt||1"},
        {8, "bob|4|0|/src/a.txt||0", "bob|4|5|/src/a.txt||1"},
        {9, "bob|4|0|/src/a.txt||0", "bob|4|5|/src/a.txt||1"},
        {10, "bob|17|0|/src/a.txt||0", "bob|17|5|/src/a.txt||1"},
        {11, "bob|4|0|/src/a.txt||", "bob|4|5|/src/a.txt||"},
        {12, "bob|4|0|/src/a.txt||", "bob|4|5|/src/a.txt||"},
        {13, "bob|4|0|/src/a.txt||", "bob|4|5|/src/a.txt||"},
        {14, "bob|4|0|/src/a.txt||", "bob|4|5|/src/a.txt||"},
        {15, "bob|4|0|/src/a.txt||", "bob|4|5|/src/a.txt||"},
        {16, "bob|4|0|/src/a.txt||", "bob|4|5|/src/a.txt||"},
        {17, "bob|4|0|/src/a.txt||", "bob|4|5|/src/a.txt||"},
        {42, "bob|4|0|/src/a.txt||", "bob|4|5|/src/a.txt||"},
    };
    for (const TaskRowCase& c : cases) {
        // Clearing between cases keeps exactly the two rows of this type, so the comparison checks
        // their order too.
        SetUp();
        const Task task = MakeTask(c.type);
        // A row written for a finished task stores 0 as its type and, for types with data, 0 as
        // its data.
        OpLogWriter::logTaskDone("bob", task);
        OpLogWriter::logTaskResult("bob", task, 5);
        EXPECT_EQ(Rows(), (std::vector<std::string>{c.doneRow, c.failedRow})) << "task type " << c.type;
    }
}

TEST_F(OpLogWriterTest, ResultZeroIsASuccessAndAnyOtherValueAFailureStoredAsType) {
    const Task upload = MakeTask(TASK_UPLOAD);
    // Only 0 counts as success; both the negative and the positive code are stored unchanged as
    // the type, with data 1.
    OpLogWriter::logTaskResult("bob", upload, 0);
    OpLogWriter::logTaskResult("bob", upload, -100014);
    OpLogWriter::logTaskResult("bob", upload, 60088);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"bob|3|0|/src/a.txt||0", "bob|3|-100014|/src/a.txt||1",
                                                "bob|3|60088|/src/a.txt||1"}));
}

TEST_F(OpLogWriterTest, SessionBackupAndUnpackRows) {
    // True gives action 0 and false gives 1. Backup rows give 13 or 14, and unpack rows 15 or 16,
    // keeping the target folder as the new path; none of these fills data.
    OpLogWriter::logSession("alice", true);
    OpLogWriter::logSession("alice", false);
    OpLogWriter::logBackupFile("alice", "/home/alice/Pictures", false);
    OpLogWriter::logBackupFile("alice", "/home/alice/Pictures/p.jpg", true);
    OpLogWriter::logUnpack("alice", "/inbox/a.zip", "/home/alice/out", false);
    OpLogWriter::logUnpack("alice", "/inbox/b.zip", "/home/alice/out", true);
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "alice|0|0|||",
                          "alice|1|0|||",
                          "alice|13|0|/home/alice/Pictures||",
                          "alice|14|0|/home/alice/Pictures/p.jpg||",
                          "alice|15|0|/inbox/a.zip|/home/alice/out|",
                          "alice|16|0|/inbox/b.zip|/home/alice/out|",
                      }));
}

TEST_F(OpLogWriterTest, EveryRowIsStampedWithTheTimeItWasBuilt) {
    // The stored stamps must fall between two readings of std::time taken around the writes, so
    // whole-second text is enough to pass.
    const std::int64_t before = std::time(nullptr);
    OpLogWriter::logSession("alice", true);
    OpLogWriter::logTaskDone("alice", MakeTask(TASK_MOVE));
    const std::int64_t after = std::time(nullptr);
    const std::vector<std::string> times = LogRows(dbFile(), "otime");
    ASSERT_EQ(times.size(), 2u);
    for (const std::string& text : times) {
        // ParseTimeText turns the stored otime text back into seconds for the bounds check.
        const std::int64_t stored = ParseTimeText(text.c_str());
        EXPECT_GE(stored, before) << text;
        EXPECT_LE(stored, after) << text;
    }
}

TEST_F(OpLogWriterTest, NamesWithQuotesAndNonAsciiTextAreStoredAsGiven) {
    PathInfo source;
    // Quotes, Chinese characters and an emoji must come back byte for byte; a quote that broke a
    // query would lose the row or fail the insert.
    source.serverPath = "/it's \"x\"/文件 😀.txt";
    // The empty destination leaves newpath empty, and this type still stores data 0.
    OpLogWriter::logTaskDone("o'brien", Task(TASK_DOWNLOAD, source, PathInfo::none()));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"o'brien|4|0|/it's \"x\"/文件 😀.txt||0"}));
}

TEST_F(OpLogWriterTest, WriteReportsAFailedInsert) {
    OpLogRecord record;
    record.user = "bob";
    // A record with only its user set is enough for the insert to succeed.
    EXPECT_TRUE(OpLogWriter::write(record));
    std::filesystem::remove(dbFile());
    // The first write succeeded; with a folder at the database's name it has to report false.
    std::filesystem::create_directory(dbFile());  // a folder where the file was: no database opens
    EXPECT_FALSE(OpLogWriter::write(record));
    std::filesystem::remove(dbFile());
    // Removing the folder and making the databases again gives the tests after this one a working
    // user.db3.
    ASSERT_TRUE(EnsureInstallationDatabases(config->str()));
}

}  // namespace
