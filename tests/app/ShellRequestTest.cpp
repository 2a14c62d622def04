/*
 * Checks how ShellRequest turns a shell extension's copy-data code and bar-separated text into a
 * window message and its payload, and how ResolveUnlink maps a folder to a local path and a server
 * path relative to the sync folder.
 */
#include "app/shell/ShellRequest.h"

#include <gtest/gtest.h>

#include "app/mainwindow/MainWindowMessages.h"
#include "store/HelperPaths.h"

namespace {

using namespace mainwnd;

TEST(ShellRequest, EachCodeKeepsItsPayloadAndPostsItsMessage) {
    struct Case {
        unsigned code;
        std::string text;
        unsigned post;
        std::string payload;
    } cases[] = {
        // Two items with two bars before, one between and two after them.
        {COPYDATA_ADDSYNC, "||/a/one|/a/two||", WM_SHELL_ADDSYNC, "/a/one"},
        {COPYDATA_SENDTO, "||/a/one|/a/two||", WM_SHELL_SENDTO, "/a/one|/a/two"},
        {COPYDATA_UNLINK, "/h/u/Tavlo/docs", WM_SHELL_UNLINK, "/h/u/Tavlo/docs"},
        {COPYDATA_DATA21, "|x|y", WM_SHELL_DATA21, "x"},
        {COPYDATA_DATA22, "x", WM_SHELL_DATA22, "x"},
        {COPYDATA_DATA23, "x||", WM_SHELL_DATA23, "x"},
        {COPYDATA_OPENWEBFILE, "||/h/u/Tavlo/a.txt", WM_SHELL_OPENWEBFILE, "||/h/u/Tavlo/a.txt"},
        // Nothing left after the bars: nothing is posted.
        {COPYDATA_ADDSYNC, "|||", 0, ""},
        {COPYDATA_SENDTO, "", 0, ""},
        {COPYDATA_DATA21, "", 0, ""},
        // Codes the window does not act on.
        {30, "/a", 0, ""},
        {0, "/a", 0, ""},
        {99, "/a", 0, ""},
    };
    // Leading and trailing bars are dropped before the text is split: ADDSYNC and DATA21 keep only
    // the first item, SENDTO keeps all items joined by bars, OPENWEBFILE keeps the text unchanged,
    // and empty text or an unknown code posts 0.
    for (const auto& c : cases) {
        const ShellRequest::Parsed parsed = ShellRequest::Parse(c.code, c.text);
        EXPECT_EQ(parsed.post, c.post) << c.code << " " << c.text;
        EXPECT_EQ(parsed.payload, c.payload) << c.code << " " << c.text;
    }
}

TEST(ShellRequest, UnlinkTellsFoldersInsideTheSyncFolderFromLinkedOnesBySeparator) {
    struct Case {
        std::string folder;
        bool ok;
        std::string local;
        std::string server;
    } cases[] = {
        {"/home/u/Tavlo/docs", true, "", "/docs"},
        {"/home/u/Tavlo/docs/2024/", true, "", "/docs/2024"},
        // A folder beside the sync folder whose name starts the same.
        {"/home/u/Tavlo2/x", true, "/home/u/Tavlo2/x", "/x"},
        {"/srv/work/Project", true, "/srv/work/Project", "/Project"},
        {"/home/u/Tavlo", false, "", ""},  // the sync folder itself
        {"/home/u/Tavlo/", false, "", ""},
        {"Project", false, "", ""},  // no separator at all
        {"/", false, "", ""},
    };
    // A folder inside the sync folder gets only a server path, taken relative to the sync folder
    // with trailing separators dropped; a folder outside it keeps itself as the local path and
    // gets its last name under the root as the server path, so "/home/u/Tavlo2/x" gives "/x".
    for (const auto& c : cases) {
        const auto target = ShellRequest::ResolveUnlink(c.folder, "/home/u/Tavlo");
        EXPECT_EQ(target.ok, c.ok) << c.folder;
        if (!c.ok) continue;
        EXPECT_EQ(target.localPath, c.local) << c.folder;
        EXPECT_EQ(target.serverPath, c.server) << c.folder;
    }
    // Containment is only tested at a separator, so "/ab" is not below "/a".
    EXPECT_TRUE(IsSameOrBelow("/a/b", "/a/"));
    EXPECT_FALSE(IsSameOrBelow("/ab", "/a"));
    EXPECT_EQ(ShellRequest::FolderName("/srv/Work/"), "Work");
}

}  // namespace
