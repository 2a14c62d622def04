// On a machine where the program never ran, the first use of the user.db3
// and taskinfo.db3 accessors makes both files with their tables, so saving a
// login or a transfer entry works without an installer.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/CLocalDb.h"
#include "store/ProgramPaths.h"
#include "store/TaskInfoRecord.h"
#include "store/UserRecord.h"

namespace {

TEST(InstallationAccessors, FirstUseMakesTheFilesAndTables) {
    const std::string config = GetProgramPath("config");
    ASSERT_FALSE(std::filesystem::exists(config + "/user.db3"));

    UserRecord user;
    user.name = "alice";
    user.password = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    ASSERT_TRUE(GetUserDb(config).SaveUser(user));
    std::vector<UserRecord> users;
    ASSERT_TRUE(GetUserDb("").LoadUsers(users));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].password, user.password);

    TaskInfoRecord task;
    task.LocalPath = "/home/alice/Tavlo/a.txt";
    task.ServicePath = "/a.txt";
    task.TaskType = 2;
    ASSERT_TRUE(GetTaskInfoDb(config).AddTaskInfo(task, "alice"));
    std::vector<TaskInfoRecord> tasks;
    ASSERT_TRUE(GetTaskInfoDb("").LoadTaskInfos(2, tasks, "alice"));
    EXPECT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(config + "/taskinfo.db3"));
}

}  // namespace
