// The group-space handler, which the check service never drives: without
// proxies it does nothing; when it is given proxies and the core's group
// calls, a check lists each group's tree and fetches what the rows lack,
// rejecting names that would leave the group folder.
#include <map>
#include <string>
#include <vector>

#include "CheckTestFixture.h"
#include "sync/CGroupHandler.h"

using namespace checktest;
using Kind = CSyncHandler::NoticeKind;

namespace {

// The group's folder under the sync root, named after the displayName that GroupCalls' group list
// reports, so every expected task, row and path below is built from it.
const std::string kTeam = "/.我的群组/Team(7)";

// Builds one listing entry for the fake listGroupDir; a version left out defaults to "1".
FileNode Node(const std::string& name, bool folder, const std::string& version = "1") {
    FileNode node;
    node.name = name;
    node.folder = folder;
    node.vsesionNumber = version;
    return node;
}

}  // namespace

class GroupHandlerTest : public CheckTest {
protected:
    // Starts from the fixture's usual Calls() and replaces only the two group calls: one group
    // "g7", whose root lists a file, a folder and "..", a name that would leave the group folder;
    // "/docs" lists one file at version "4", and any other path lists nothing.
    SyncHandlerClient GroupCalls() {
        SyncHandlerClient calls = Calls();
        calls.getGroupList = [](ShareGroupInfoList& out) {
            ShareGroupInfo group;
            group.shareGroupId = "g7";
            group.name = "Team";
            group.groupSerialNum = "7";
            group.displayName = "Team(7)";
            out.push_back(group);
            return 0;
        };
        // Each call is recorded as "groupId:path" in `listed`, so a test can check which folders
        // were listed and in what order.
        calls.listGroupDir = [this](const std::string& path, const std::string& groupId, FileNodeList& out) {
            listed.push_back(groupId + ":" + path);
            if (path == "/") {
                out = {Node("plan.txt", false), Node("docs", true), Node("..", true)};
            } else if (path == "/docs") {
                out = {Node("design.txt", false, "4")};
            }
            return 0;
        };
        return calls;
    }
    std::vector<std::string> listed;
};

// Not wired to the fixture's proxies, start and check list no group and queue no task, even though
// the group calls are set.
TEST_F(GroupHandlerTest, WithoutProxiesItDoesNothing) {
    CGroupHandler handler(&SyncArg::instance());
    handler.setClient(GroupCalls());
    handler.start();
    handler.check();
    EXPECT_FALSE(handler.isReady());
    EXPECT_TRUE(listed.empty());
    EXPECT_TRUE(Tasks().empty());
}

TEST_F(GroupHandlerTest, WhenDrivenItFetchesTheGroupTreeAndRejectsEscapingNames) {
    CGroupHandler handler(&SyncArg::instance());
    Wire(handler);
    handler.setClient(GroupCalls());
    handler.start();
    // start alone runs the listing: the root, then the real subfolder; ".." is never descended
    // into.
    EXPECT_EQ(listed, (std::vector<std::string>{"g7:/", "g7:/docs"}));
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"8 " + kTeam + "/docs/design.txt", "8 " + kTeam + "/plan.txt",
                                                 "9 " + kTeam + "/docs"}));
    // The ".." entry gets no task of its own; it only raises an unsafe-name notice.
    EXPECT_TRUE(Has(Kinds(handler), Kind::kUnsafeName));
    auto row = Row(kTeam + "/plan.txt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->from, SPACE_GROUP);
    // groupIdOf maps a local path inside the group folder to its group's id; a path outside any
    // group folder gives the empty string.
    EXPECT_EQ(handler.groupIdOf(local(kTeam + "/docs/design.txt")), "g7");
    EXPECT_EQ(handler.groupIdOf(local("/plan.txt")), "");
}
