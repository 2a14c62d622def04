// The process-wide access objects keep the folder of their first call.
#include <gtest/gtest.h>

#include <filesystem>

#include "StoreTestDb.h"
#include "store/CLocalDb.h"

// Each accessor returns one process-wide object; later folder arguments, even "", are ignored, and
// the four accessors return four distinct objects.
TEST(Accessors, EachKeepsItsFirstFolderAndType) {
    tavlo::test::SyncRootDir first;
    tavlo::test::TempDir second;

    CLocalDb& root = GetSyncRootDb(first.root());
    EXPECT_EQ(&GetSyncRootDb(second.str()), &root);
    EXPECT_EQ(&GetSyncRootDb(""), &root);
    EXPECT_EQ(root.Folder(), first.root());
    // The sync-root file lives in the hidden ".Fenwix" folder under the root.
    EXPECT_EQ(root.DbPath(), first.root() + "/.Fenwix/fenwix.db3");
    EXPECT_EQ(root.Type(), DB_SYNCROOT);
    // The first sync-root object opened the file, which made it.
    EXPECT_TRUE(std::filesystem::exists(first.dbFile()));
    // Statements run on the first folder's file.
    EXPECT_TRUE(root.EnsureSchema());
    FileState rec;
    rec.path = "/x";
    EXPECT_TRUE(root.AddFileState(rec));
    // The second folder gained no ".Fenwix", so the write went to the first folder's file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(second.str()) / ".Fenwix"));

    CLocalDb& user = GetUserDb("/cfg/one");
    EXPECT_EQ(&GetUserDb("/cfg/two"), &user);
    // The path is the first folder plus "/user.db3".
    EXPECT_EQ(user.DbPath(), "/cfg/one/user.db3");
    EXPECT_EQ(user.Type(), DB_USER);

    CLocalDb& task = GetTaskInfoDb("/cfg/one");
    EXPECT_EQ(&GetTaskInfoDb(""), &task);
    EXPECT_EQ(task.DbPath(), "/cfg/one/taskinfo.db3");
    EXPECT_EQ(task.Type(), DB_TASKINFO);

    // A trailing slash is not doubled: "/cfg/one/" gives "/cfg/one/config.db3".
    CLocalDb& config = GetConfigDb("/cfg/one/");
    EXPECT_EQ(&GetConfigDb("/elsewhere"), &config);
    EXPECT_EQ(config.DbPath(), "/cfg/one/config.db3");
    EXPECT_EQ(config.Type(), DB_CONFIG);

    EXPECT_NE(&root, &user);
    EXPECT_NE(&user, &task);
    EXPECT_NE(&task, &config);
}
