// The server-action proxies: every slot a class does not serve answers its
// default without sending anything, every slot a class serves reaches the
// loopback server on its endpoint, and a sample of each endpoint's methods
// sends exactly the request text of the protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/CFileActionProxy.h"
#include "net/CGroupActionProxy.h"
#include "net/CMessageTipProxy.h"
#include "net/CNetProxy.h"
#include "net/CShareActionProxy.h"
#include "net/CUserActionProxy.h"
#include "net/CallBackHttpclientInfo.h"
#include "net/HttpClient.h"
#include "net/ProxySettings.h"
#include "store/DebugLog.h"
#include "store/DebugLogWriter.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

namespace {

using tavlo::test::RequestRecord;

// Its three handlers do nothing. It exists only so that `setCallback` gets a non-null pointer
// whose identity can be compared back through `callback()`.
class NullCallback : public CallBackHttpclientInfo {
public:
    void onProgress(TransferInfo*) override {}
    void onNetworkState(bool) override {}
    void onData(const char*, int, bool) override {}
};

// A loopback server with the user alice, her session token, and a proxy of
// each class on its endpoint.
class ProxyTest : public ::testing::Test {
protected:
    // The user is added before `start`, and the server is started before `endpointUrl` is asked
    // for the five endpoints. The login then runs against the running server to obtain the session
    // token that `proxy` hands to every class. A result of 0 from `userAuthentication` is success
    // here, as in the tests below.
    void SetUp() override {
        tavlo::test::TestAccount alice;
        alice.userName = "alice";
        alice.password = "pw";
        ASSERT_TRUE(server.addUser(alice));
        ASSERT_TRUE(server.start());
        userUrl = server.endpointUrl("/user.action");
        fileUrl = server.endpointUrl("/file.action");
        shareUrl = server.endpointUrl("/shared.action");
        groupUrl = server.endpointUrl("/shareGroup.action");
        messageUrl = server.endpointUrl("/message.action");
        CUserActionProxy login(userUrl);
        ASSERT_EQ(login.userAuthentication("alice", "pw", "", "0123456789abcdef"), 0);
        token = login.token();
        ASSERT_FALSE(token.empty());
        // The server records a request just after its reply: wait for it.
        server.waitForRequests("userAuthentication", 1, std::chrono::seconds(5));
        // Clearing only after the login is recorded leaves each test with an empty request log.
        // The tests that check `requests().empty()` rely on this.
        server.clearRequests();
    }

    // A proxy of the class named by its letter: U user, F file, S share,
    // G group, M message.
    std::unique_ptr<CNetProxy> proxy(char kind) const {
        // Only the user class is built from its URL alone, so it gets the token through `setToken`
        // afterwards. The other four classes take the token in their constructor. Any letter other
        // than U, F, S or G yields a message proxy. Every proxy is returned as a `CNetProxy`
        // pointer, so the slot calls go through the base class, which is what the slot tests
        // exercise.
        switch (kind) {
        case 'U': {
            auto user = std::make_unique<CUserActionProxy>(userUrl);
            user->setToken(token);
            return user;
        }
        case 'F': return std::make_unique<CFileActionProxy>(fileUrl, token);
        case 'S': return std::make_unique<CShareActionProxy>(shareUrl, token);
        case 'G': return std::make_unique<CGroupActionProxy>(groupUrl, token);
        default: return std::make_unique<CMessageTipProxy>(messageUrl, token);
        }
    }

    // The requests the server answered, once `count` of them are in.
    std::vector<RequestRecord> sent(std::size_t count, const std::string& method = "") const {
        // This waits for `count` requests, of one header method when `method` is given. It then
        // returns what is recorded, filtered to that method when one is named. Callers assert the
        // size themselves, so a request that never arrives shows up as a size mismatch.
        server.waitForRequests(method, count, std::chrono::seconds(5));
        return method.empty() ? server.requests() : server.requests(method);
    }

    // `dir` must be declared before `server`. Members are built in declaration order and `server`
    // is built from `dir.file("server")`, so swapping them would use a `TempDir` that is not built
    // yet.
    tavlo::test::TempDir dir;
    tavlo::test::TestServer server{dir.file("server")};
    std::string userUrl, fileUrl, shareUrl, groupUrl, messageUrl;
    // This starts as the token of the setup login. The serving test replaces it after each call,
    // because some slots log in again.
    std::string token;
};

// Out values the slot calls write into.
struct Outs {
    // A fresh `Outs` is made for every slot call, so output written by one slot never carries into
    // the next.
    std::map<std::string, std::string> sites;
    std::string text;
    // Slots that name a version of /a.txt pass this "1". The upload slot clears it first, to mark
    // a new file.
    std::string version = "1";
    UserInfo user;
    FileNodeList files;
    HistoryVersionList history;
    FileNode node;
    std::vector<ShareInfo> shares;
    MessageInfoList messages;
    MessageInfo message;
    // This is the out count of `inboxTotal`, and the count argument of `openFile4w`.
    int count = 0;
    ShareGroupInfoList groups;
    // `openFile4w` is given this buffer with `sizeof o.buffer`, which is 16, as its length.
    char buffer[16] = {};
    GroupTransferRecord group;
    UrlTransferRecord url;
};

// Each result is rendered as text so that int, 64-bit, bool and string results can all be compared
// against `baseAnswer`.
std::string answer(int value) { return std::to_string(value); }
std::string answer(std::int64_t value) { return std::to_string(value); }
std::string answer(bool value) { return value ? "true" : "false"; }
// Strings are quoted so that an empty result shows as '' and stays apart from `kNoAnswer`. For
// example, the base `reauthenticate` returns "", which becomes "''", the base answer of slot 3.
std::string answer(const std::string& value) { return "'" + value + "'"; }
// This is the answer recorded for void slots (setToken, setCallback, cancel, setProxy), which
// return nothing to compare.
const std::string kNoAnswer = "(none)";

// Each row describes one virtual operation of `CNetProxy`: which classes override it, what the
// others answer, how to call it, and the header methods a serving class sends.
struct Slot {
    // Rows are numbered 1 to 57, in table order; the first test checks this numbering.
    int number;
    const char* name;
    // Letters as in `proxy()`. An empty string means no class overrides the slot, so all five
    // classes must give the base answer.
    const char* servedBy;    // letters of the classes that override the slot
    std::string baseAnswer;  // what every other class answers
    // `localFile` is a 5-byte file holding "hello". The upload slots send it, and the download
    // slots write next to it under another suffix.
    std::function<std::string(CNetProxy&, Outs&, const std::string& localFile)> call;
    // Header methods the serving class sends (in order); empty: nothing.
    std::vector<std::string> sends;
};

// The table is rebuilt on every call. The sent names show where a slot's header method differs
// from the slot's own name. For example: listAllDirRoot sends listAllDir; reauthenticate sends
// userAuthentication; delBatch and movBatch send remove and move; inboxTotal and inboxPage both
// send inbox; getFileDigest sends listDir; downloadFileByUrl sends nothing. Slot 1 is also the one
// row whose request goes to /ldap.action rather than to its class's endpoint.
std::vector<Slot> slotTable() {
    using V = std::vector<std::string>;
    return {
        {1, "getLdap", "U", "-1", [](CNetProxy& p, Outs& o, auto&) { return answer(p.getLdap(o.sites)); },
         V{"getLdap"}},
        {2, "userAuthentication", "U", "-1",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.userAuthentication("alice", "pw", "", "")); },
         V{"userAuthentication"}},
        {3, "reauthenticate", "U", "''",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.reauthenticate("alice", "pw", "")); },
         V{"userAuthentication"}},
        {4, "logout", "U", "-1", [](CNetProxy& p, Outs&, auto&) { return answer(p.logout()); }, V{"logout"}},
        {5, "modifyUsrVersionMaxNum", "F", "-1",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.modifyUsrVersionMaxNum(5)); }, V{"modifyUsrVersionMaxNum"}},
        {6, "getAccountProperty", "U", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.getAccountProperty(&o.user)); }, V{"getAccountProperty"}},
        {7, "setToken", "", kNoAnswer,
         [](CNetProxy& p, Outs&, auto&) {
             // Writing back the current token leaves the proxy's state unchanged. The call still
             // goes through the base `setToken`, which no class overrides.
             p.setToken(p.token());
             return kNoAnswer;
         },
         V{}},
        {8, "getPublishFileList", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.getPublishFileList(o.files)); }, V{"getPublishFileList"}},
        {9, "publishFile", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.publishFile("/a.txt", "1", "r", 1, o.text)); },
         V{"publishFile"}},
        {10, "getHistoryVersion", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.getHistoryVersion("/a.txt", o.history)); },
         V{"getHistoryVersion"}},
        {11, "reductionVersion", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.reductionVersion("/a.txt", o.version)); },
         V{"reductionVersion"}},
        {12, "heartbeat", "F", "-1", [](CNetProxy& p, Outs&, auto&) { return answer(p.heartbeat()); }, V{"heartbeat"}},
        {13, "listAllDirRoot", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.listAllDirRoot(o.files)); }, V{"listAllDir"}},
        {14, "listDir", "F", "-1", [](CNetProxy& p, Outs& o, auto&) { return answer(p.listDir("/", "", o.files)); },
         V{"listDir"}},
        {15, "listAllDir", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.listAllDir("/", o.files, "")); }, V{"listAllDir"}},
        {16, "downloadFile", "F", "-1",
         [](CNetProxy& p, Outs& o, const std::string& local) {
             // Writing to `local + ".down"` keeps the "hello" source file intact for the upload
             // slots. The 5 matches the size of the /a.txt that the serving test puts, and `false`
             // asks for no resume.
             return answer(p.downloadFile(local + ".down", "/a.txt", o.version, 5, false, ""));
         },
         V{"downloadFile"}},
        {17, "uploadFile", "F", "-1",
         [](CNetProxy& p, Outs& o, const std::string& local) {
             o.version.clear();  // a new file
             // The 5 is the length of "hello". The serving class sends preprocess before
             // uploadFile, in that order, as the row lists.
             return answer(p.uploadFile(local, "/up.txt", o.version, 5, "", false));
         },
         V{"preprocess", "uploadFile"}},
        {18, "makeDir", "F", "-1", [](CNetProxy& p, Outs&, auto&) { return answer(p.makeDir("/made", "")); },
         V{"makeDir"}},
        {19, "addLink", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.addLink("/linked", "/home/al/x", "c1", o.text)); },
         V{"addLink"}},
        {20, "quitLink", "F", "-1", [](CNetProxy& p, Outs&, auto&) { return answer(p.quitLink("L1")); },
         V{"clientQuitLink"}},
        {21, "updateLink", "F", "-1",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.updateLink("/l", "/home/a", "/m", "/home/b", "c1")); },
         V{"modifyLinkPath"}},
        {22, "unLink", "F", "-1", [](CNetProxy& p, Outs&, auto&) { return answer(p.unLink("/l", "/home/a", "c1")); },
         V{"delLinkPath"}},
        {23, "remove", "F", "-1", [](CNetProxy& p, Outs&, auto&) { return answer(p.remove("/gone.txt", "1", "")); },
         V{"removeToRecycleBin"}},
        {24, "getPublishInfo", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.getPublishInfo("/a.txt", "1", o.node)); },
         V{"getPublishInfo"}},
        {25, "patchFile", "F", "-1",
         [](CNetProxy& p, Outs& o, const std::string& local) {
             // Unlike `uploadFile`, `patchFile` is listed as sending only uploadFile, with no
             // preprocess step.
             return answer(p.patchFile("/a.txt", local, o.version, ""));
         },
         V{"uploadFile"}},
        {26, "copyFile", "F", "-1",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.copyFile("/a.txt", "/b/c.txt", "1", "", "")); }, V{"copy"}},
        {27, "moveFile", "F", "-1",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.moveFile("/a.txt", "/b.txt", "1", "")); }, V{"moveFile"}},
        {28, "delBatch", "F", "-1",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.delBatch({"/a.txt"}, {"1"}, "")); }, V{"remove"}},
        {29, "movBatch", "F", "-1",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.movBatch({"/a.txt"}, {"1"}, "/d", "", "")); }, V{"move"}},
        {30, "getFileProperties", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.getFileProperties("/a.txt", "", &o.node)); },
         V{"getFileProperties"}},
        {31, "getOtherSharedList", "S", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.getOtherSharedList(o.shares)); }, V{"getOtherSharedList"}},
        {32, "getMySharedList", "S", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.getMySharedList(o.shares)); }, V{"getMySharedList"}},
        {33, "setCallback", "", kNoAnswer,
         [](CNetProxy& p, Outs&, auto&) {
             // No class overrides `setCallback`, so every class runs the base version and nothing
             // reaches the server.
             p.setCallback(nullptr);
             return kNoAnswer;
         },
         V{}},
        {34, "cancel", "F", kNoAnswer,
         [](CNetProxy& p, Outs&, auto&) {
             // `cancel` is served by the file class, yet the row expects no request from it: it
             // only acts on the proxy's own transfers.
             p.cancel();
             return kNoAnswer;
         },
         V{}},
        {35, "inbox", "M", "0", [](CNetProxy& p, Outs& o, auto&) { return answer(p.inbox(o.messages)); }, V{"inbox"}},
        {36, "getMessageInfoInbox", "M", "0",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.getMessageInfoInbox("1", o.message)); },
         V{"getMessageInfoInbox"}},
        {37, "inboxTotal", "M", "0", [](CNetProxy& p, Outs& o, auto&) { return answer(p.inboxTotal(o.count)); },
         V{"inbox"}},
        {38, "inboxPage", "M", "0", [](CNetProxy& p, Outs& o, auto&) { return answer(p.inboxPage(o.messages, 2)); },
         V{"inbox"}},
        {39, "checkConnection", "F", "false", [](CNetProxy& p, Outs&, auto&) { return answer(p.checkConnection()); },
         V{"heartbeat"}},
        {40, "testConnection", "F", "false", [](CNetProxy& p, Outs&, auto&) { return answer(p.testConnection()); },
         V{"heartbeat"}},
        {41, "setProxy", "F", kNoAnswer,
         [](CNetProxy& p, Outs&, auto&) {
             // With the file class, this writes empty values into the process-wide
             // `ProxySettings`. The third test sets its own values first, so it does not depend on
             // what is left here.
             p.setProxy("", 0, 0, "", "");
             return kNoAnswer;
         },
         V{}},
        {42, "listDirOnlyDir", "F", "-1",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.listDirOnlyDir("/", o.files)); }, V{"listDirOnlyDir"}},
        {43, "findshareGroupByUser", "G", "0",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.findshareGroupByUser(o.groups)); },
         V{"findshareGroupByUser"}},
        {44, "listGroupDir", "G", "0",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.listGroupDir("/", "g1", o.files)); }, V{"listDir"}},
        {45, "makeGroupDir", "G", "0",
         [](CNetProxy& p, Outs& o, auto&) { return answer(p.makeGroupDir("/x", "g1", o.node)); }, V{"makeDir"}},
        {46, "moveGroupFile", "G", "0",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.moveGroupFile("/a", "/b", "g1")); }, V{"moveFile"}},
        {47, "uploadFile4w", "G", "0",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.uploadFile4w("/a", "abc", 0, 3, "g1", 3, 1)); },
         V{"uploadFile4w"}},
        {48, "removeGroupFile", "G", "0",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.removeGroupFile("/a", "1", "", "g1")); }, V{"remove"}},
        {49, "openFile4w", "G", "0",
         [](CNetProxy& p, Outs& o, auto&) {
             // This reads /a in group g1 from offset 0 into the 16-byte buffer, with `o.count`
             // passed as the last argument. The group class is listed as sending downloadFile.
             return answer(p.openFile4w("/a", "1", "", "g1", 0, sizeof o.buffer, o.buffer, o.count));
         },
         V{"downloadFile"}},
        {50, "downloadGroupFile", "G", "0",
         [](CNetProxy& p, Outs& o, const std::string& local) {
             // The record is filled field by field before the call. The ".group" suffix keeps the
             // download off the "hello" source file.
             o.group.localPath = local + ".group";
             o.group.serverPath = "/a";
             o.group.total = 5;
             o.group.groupId = "g1";
             return answer(p.downloadGroupFile(o.group));
         },
         V{"downloadFile"}},
        {51, "uploadGroupFile", "G", "0",
         [](CNetProxy& p, Outs& o, const std::string& local) {
             // Here the source is the 5-byte local file itself. The only request listed for this
             // slot is preprocess.
             o.group.localPath = local;
             o.group.serverPath = "/a";
             o.group.total = 5;
             o.group.groupId = "g1";
             return answer(p.uploadGroupFile(o.group));
         },
         V{"preprocess"}},
        {52, "copy2PrivateSpace", "G", "0",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.copy2PrivateSpace("/a", "", "1", "/mine", "g1")); },
         V{"copy2PrivateSpace"}},
        {53, "getFileDigest", "F", "''",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.getFileDigest("/a.txt", "")); }, V{"listDir"}},
        {54, "downloadFileByUrl", "F", "0",
         [](CNetProxy& p, Outs& o, const std::string&) { return answer(p.downloadFileByUrl(o.url)); }, V{}},
        {55, "uploadFileByUrl", "F", "0",
         [](CNetProxy& p, Outs& o, const std::string&) { return answer(p.uploadFileByUrl(o.url)); }, V{"preprocess"}},
        {56, "removeToRecycleBin", "F", "-1",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.removeToRecycleBin("/gone.txt", "1", "")); },
         V{"removeToRecycleBin"}},
        {57, "restoreVersion", "F", "-1",
         [](CNetProxy& p, Outs&, auto&) { return answer(p.restoreVersion("/a.txt", "1")); }, V{"reductionVersion"}},
    };
}

// For each of the five classes, every slot that class does not serve is called on a fresh proxy.
// The answer must equal `baseAnswer`, and no request may be recorded. For example, slot 34 cancel
// is served by "F", so U, S, G and M must each answer "(none)", while F is skipped here.
TEST_F(ProxyTest, SlotsAClassDoesNotServeGiveTheDefaultAnswerAndSendNothing) {
    const std::string local = dir.file("local.bin");
    ASSERT_TRUE(tavlo::test::WriteFile(local, "hello"));
    const auto table = slotTable();
    // This pins the table to 57 rows, so a row added or dropped fails here before any call is
    // made.
    ASSERT_EQ(table.size(), 57u);  // one row per operation, numbered 1 to 57
    for (int i = 0; i < 57; ++i) EXPECT_EQ(table[i].number, i + 1);
    // `std::string("UFSGM")` iterates exactly the five letters, without the terminating null.
    for (char kind : std::string("UFSGM")) {
        for (const Slot& slot : table) {
            // A class that serves the slot is left to the second test.
            if (std::string(slot.servedBy).find(kind) != std::string::npos) continue;
            std::unique_ptr<CNetProxy> p = proxy(kind);
            Outs outs;
            EXPECT_EQ(slot.call(*p, outs, local), slot.baseAnswer)
                << kind << " slot " << slot.number << " " << slot.name;
            // Requests are read without waiting, right after the call returns.
            EXPECT_TRUE(server.requests().empty())
                << kind << " slot " << slot.number << " " << slot.name << " sent a request";
            // Clearing after every slot keeps one stray request from failing all the slots after
            // it.
            server.clearRequests();
        }  // the destructor: every proxy is deleted through a CNetProxy pointer here
    }
}

// For every serving class of every slot, the call must send exactly the listed header methods, in
// order, to that class's endpoint.
TEST_F(ProxyTest, SlotsAClassServesReachItsEndpoint) {
    const std::string local = dir.file("local.bin");
    ASSERT_TRUE(tavlo::test::WriteFile(local, "hello"));
    // /a.txt holds "hello", so the slots that read, version or download /a.txt find a 5-byte file,
    // matching the sizes of 5 used in the table.
    ASSERT_FALSE(server.putFile("alice", "/a.txt", "hello").empty());
    // This maps each class letter to the endpoint its requests must reach.
    const std::map<char, std::string> endpoints{{'U', "/user.action"},
                                                {'F', "/file.action"},
                                                {'S', "/shared.action"},
                                                {'G', "/shareGroup.action"},
                                                {'M', "/message.action"}};
    for (const Slot& slot : slotTable()) {
        for (char kind : std::string(slot.servedBy)) {
            std::unique_ptr<CNetProxy> p = proxy(kind);
            Outs outs;
            slot.call(*p, outs, local);
            // This waits for as many requests as the row lists. A row with no sends waits for none
            // and must then see an empty log.
            const auto requests = sent(slot.sends.size());
            std::string got;  // what was sent, for the failure message
            // The recorded requests are listed in the failure message, so a mismatch shows what
            // was actually sent.
            for (const auto& r : requests)
                got += "\n  " + r.headerMethod + " -> " + std::to_string(r.errorCode) + " " + r.jsonParams;
            // `ASSERT` stops this row on a count mismatch, before the indexed loop below could
            // compare against missing entries.
            ASSERT_EQ(requests.size(), slot.sends.size()) << kind << " slot " << slot.number << " " << slot.name << got;
            for (std::size_t i = 0; i < requests.size(); ++i) {
                EXPECT_EQ(requests[i].headerMethod, slot.sends[i]) << "slot " << slot.number << " " << slot.name;
                // Slot 1 is the one row sent elsewhere: `getLdap` of the user class goes to
                // /ldap.action, as the LDAP test below also shows.
                const std::string expected = slot.number == 1 ? "/ldap.action" : endpoints.at(kind);
                EXPECT_EQ(requests[i].endpoint, expected) << "slot " << slot.number << " " << slot.name;
            }
            server.clearRequests();
            // The token is refreshed after every row, even rows that do not log in. `back()` is
            // the most recently issued token, so the next proxy is built valid whatever the
            // previous slot did.
            token = server.tokensOf("alice").back();  // a login makes the earlier token stale
        }
    }
}

// This sets process-wide proxy settings first. The four non-file classes must keep the token and
// callback they are given, and must leave those settings untouched by `setProxy`. Only the file
// class writes them.
TEST_F(ProxyTest, BaseKeepsTokenAndCallbackAndLeavesTheProxySettings) {
    ProxySettings::instance().set("proxy.example", 3128, 1, "u", "p");
    NullCallback callback;
    for (char kind : std::string("USGM")) {
        std::unique_ptr<CNetProxy> p = proxy(kind);
        p->setToken("T2");
        EXPECT_EQ(p->token(), "T2");
        p->setCallback(&callback);
        EXPECT_EQ(p->callback(), &callback);
        p->setProxy("other", 1, 2, "", "");
        EXPECT_EQ(ProxySettings::instance().get().host, "proxy.example") << kind;
    }
    // The temporary proxy is destroyed at the end of this statement, yet the values below persist.
    // So the values live in the `ProxySettings` singleton, not in the proxy.
    proxy('F')->setProxy("other", 8080, 2, "", "");
    const ProxySettings::Values values = ProxySettings::instance().get();
    EXPECT_EQ(values.host, "other");
    EXPECT_EQ(values.port, 8080);
    EXPECT_EQ(values.type, 2);
    // None of the calls in this test reach the server.
    EXPECT_TRUE(server.requests().empty());
}

// ---- user endpoint ---------------------------------------------------------

TEST_F(ProxyTest, UserAuthenticationKeepsTheNewToken) {
    // The user proxy is built from its URL alone and gets its token from the login.
    CUserActionProxy user(userUrl);
    ASSERT_EQ(user.userAuthentication("alice", "pw", "", "0123456789abcdef"), 0);
    const auto login = sent(1);
    ASSERT_EQ(login.size(), 1u);
    // The login text carries no token field. It sends clientType "2", unlike reauthenticate, which
    // sends "1".
    EXPECT_EQ(login[0].jsonParams,
              R"({"method":"userAuthentication","params":{"userName":"alice","password":"pw","ldapSite":"",)"
              R"("clientId":"0123456789abcdef","clientType":"2"}})");
    // The proxy keeps the token the server issued last, along with the name and password it logged
    // in with.
    EXPECT_EQ(user.token(), server.tokensOf("alice").back());
    EXPECT_EQ(user.userName(), "alice");
    EXPECT_EQ(user.password(), "pw");

    UserInfo info;
    EXPECT_EQ(user.getAccountProperty(&info), 0);
    const auto account = sent(2);
    ASSERT_EQ(account.size(), 2u);
    // The record's `user` field holds the token sent in the request header; it must be the one the
    // login stored.
    EXPECT_EQ(account[1].user, user.token());
    EXPECT_EQ(account[1].jsonParams,
              R"({"method":"getAccountProperty","params":{"propertyName":"All"},"token":")" + user.token() + R"("})");
    EXPECT_EQ(info.userName, "alice");
    // A null out pointer is answered with -100104.
    EXPECT_EQ(user.getAccountProperty(nullptr), -100104);
    // `violations` collects the requests the test server found not to follow the protocol.
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

// A refused login returns the server's error code, here 10001, and leaves the token set before the
// call in place.
TEST_F(ProxyTest, FailedLoginKeepsTheToken) {
    CUserActionProxy user(userUrl);
    user.setToken("old");
    EXPECT_EQ(user.userAuthentication("alice", "wrong", "", ""), 10001);
    EXPECT_EQ(user.token(), "old");
}

// `reauthenticate` returns a new token but does not store it. The proxy keeps its old token, and
// its `userName` stays empty because this proxy never went through `userAuthentication`.
TEST_F(ProxyTest, ReauthenticateReturnsATokenAndKeepsTheProxys) {
    CUserActionProxy user(userUrl);
    user.setToken(token);
    const std::string fresh = user.reauthenticate("alice", "pw", "");
    EXPECT_FALSE(fresh.empty());
    EXPECT_NE(fresh, token);
    EXPECT_EQ(user.token(), token);
    EXPECT_EQ(user.userName(), "");
    const auto requests = sent(1);
    ASSERT_EQ(requests.size(), 1u);
    // Unlike the first login, this request carries the current token in its header.
    EXPECT_EQ(requests[0].user, token);  // the old token travels in the header
    EXPECT_EQ(requests[0].param("params.clientId"), "");
    EXPECT_EQ(requests[0].param("params.clientType"), "1");
    // A wrong password yields an empty string rather than an error code.
    EXPECT_EQ(user.reauthenticate("alice", "wrong", ""), "");
}

// The LDAP request has empty params and no token field.
TEST_F(ProxyTest, LdapSitesComeFromTheLdapEndpoint) {
    CUserActionProxy user(userUrl);
    std::map<std::string, std::string> sites;
    EXPECT_EQ(user.getLdap(sites), 0);
    const auto requests = sent(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].endpoint, "/ldap.action");
    EXPECT_EQ(requests[0].jsonParams, R"({"method":"getLdap","params":{}})");
}

// ---- file endpoint ----------------------------------------------------------

TEST_F(ProxyTest, ListAllDirRootListsTheWholePersonalTree) {
    // /docs/a.txt holds "abc", so the listing must contain an entry with that disk path and a size
    // of 3.
    ASSERT_FALSE(server.putFile("alice", "/docs/a.txt", "abc").empty());
    CFileActionProxy files(fileUrl, token);
    FileNodeList list;
    EXPECT_EQ(files.listAllDirRoot(list), 0);
    const auto requests = sent(1);
    ASSERT_EQ(requests.size(), 1u);
    // The root listing sends path "/" with userId "-1", under the header method listAllDir.
    EXPECT_EQ(requests[0].jsonParams,
              R"({"method":"listAllDir","params":{"path":"/","userId":"-1"},"token":")" + token + R"("})");
    bool found = false;
    for (const FileNode& node : list) found = found || (node.diskPath == "/docs/a.txt" && node.size == 3);
    EXPECT_TRUE(found);
}

// The second `makeDir` of the same path is answered 60005 by the server, which the proxy reports
// as 0. Its params send userId "", unlike the "-1" of the root listing.
TEST_F(ProxyTest, MakeDirOfAnExistingFolderIsSuccess) {
    CFileActionProxy files(fileUrl, token);
    EXPECT_EQ(files.makeDir("/made", ""), 0);
    EXPECT_EQ(files.makeDir("/made", ""), 0);  // the server answers 60005
    const auto requests = sent(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].errorCode, 60005);
    EXPECT_EQ(requests[1].jsonParams,
              R"({"method":"makeDir","params":{"path":"/made","userId":""},"token":")" + token + R"("})");
}

TEST_F(ProxyTest, RemoveOfAnItemAlreadyGoneIsSuccessOnlyThroughSlot23) {
    CFileActionProxy files(fileUrl, token);
    // Two failures are armed for removeToRecycleBin, one for each of the next two calls. Slot 23,
    // `remove`, turns 60013 into success, while slot 56 passes it on.
    server.failNext(2, 60013, "removeToRecycleBin");
    EXPECT_EQ(files.remove("/gone.txt", "1", ""), 0);
    EXPECT_EQ(files.removeToRecycleBin("/gone.txt", "1", ""), 60013);
    // Any other code, here 60001, passes through `remove` unchanged.
    server.failNext(1, 60001, "removeToRecycleBin");
    EXPECT_EQ(files.remove("/gone.txt", "1", ""), 60001);
}

// `checkConnection` and `testConnection` are true only when the heartbeat is answered with
// errorCode 0. A failed heartbeat (code 5) and a heartbeat that gets no answer (`dropEvery`) both
// give false, until `clearFaults` restores normal replies.
TEST_F(ProxyTest, CheckConnectionIsTrueOnlyForAHeartbeatOfZero) {
    CFileActionProxy files(fileUrl, token);
    EXPECT_TRUE(files.checkConnection());
    server.failNext(1, 5, "heartbeat");
    EXPECT_FALSE(files.checkConnection());
    server.dropEvery("heartbeat");
    EXPECT_FALSE(files.checkConnection());
    server.clearFaults();
    EXPECT_TRUE(files.testConnection());
    server.failNext(1, 5, "heartbeat");
    EXPECT_FALSE(files.testConnection());
    // `heartbeat` returns the value the server holds for alice, not just a status.
    EXPECT_EQ(files.heartbeat(), server.heartbeatValue("alice"));
}

// The raw preprocess reply says 4 is already stored. Only a resumed upload may start from that
// offset. Without resume the offset stays 0, and the length sent is always the full 10 bytes of
// "0123456789".
TEST_F(ProxyTest, UploadWithoutResumeStartsAtZeroWhateverPreprocessHolds) {
    const std::string local = dir.file("up.txt");
    ASSERT_TRUE(tavlo::test::WriteFile(local, "0123456789"));
    CFileActionProxy files(fileUrl, token);
    for (bool resume : {false, true}) {
        // Cleared at the start of each pass, so `sent(1, "uploadFile")` sees only this pass's
        // upload.
        server.clearRequests();
        tavlo::test::RawReply held;
        held.body = R"({"errorCode":0,"result":4})";
        server.replyRawNext(held, "preprocess");
        std::string version;
        // The upload's own result is not checked; this test is about the offset and length sent.
        files.uploadFile(local, "/up.txt", version, 10, "", resume);
        const auto uploads = sent(1, "uploadFile");
        ASSERT_EQ(uploads.size(), 1u) << "resume " << resume;
        EXPECT_EQ(uploads[0].param("params.offset"), resume ? "4" : "0");
        EXPECT_EQ(uploads[0].param("params.fileLength"), "10");
    }
}

// A failed preprocess returns its code, leaves the caller's version ("3") as it was, and sends no
// uploadFile.
TEST_F(ProxyTest, UploadStopsWhenPreprocessFails) {
    const std::string local = dir.file("up.txt");
    ASSERT_TRUE(tavlo::test::WriteFile(local, "0123456789"));
    CFileActionProxy files(fileUrl, token);
    server.failNext(1, 60001, "preprocess");
    std::string version = "3";
    EXPECT_EQ(files.uploadFile(local, "/up.txt", version, 10, "", true), 60001);
    EXPECT_EQ(version, "3");
    // Waiting for the preprocess record first makes the check for no uploadFile request
    // meaningful, since records arrive after their replies.
    sent(1);
    EXPECT_TRUE(server.requests("uploadFile").empty());

    // The later upload, without resume, succeeds. It writes the server's new version into
    // `version`, and the server then holds all 10 bytes.
    EXPECT_EQ(files.uploadFile(local, "/up.txt", version, 10, "", false), 0);
    EXPECT_EQ(version, server.currentVersion("alice", "/up.txt"));
    EXPECT_EQ(server.readFile("alice", "/up.txt"), "0123456789");
}

TEST_F(ProxyTest, ResumedDownloadsStartWhereThePartialFileEnds) {
    const std::string content = "complete!";
    const std::string version = server.putFile("alice", "/d.txt", content);
    const std::string local = dir.file("d.txt");
    CFileActionProxy files(fileUrl, token);
    std::string v = version;
    // A download cut after 4 bytes leaves a partial file of 4 bytes.
    auto cutDownload = [&] {
        // The transfer is cut after 4 of the 9 bytes of "complete!". The download fails with
        // -100014 and leaves a 4-byte partial file that `resumeOffset` reports.
        server.cutTransferAfter(4, "downloadFile");
        EXPECT_EQ(files.downloadFile(local, "/d.txt", v, content.size(), false, ""), -100014);
        ASSERT_EQ(HttpClient::resumeOffset(local), 4u);
        sent(1);
        server.clearRequests();
    };
    struct Case {
        const char* what;
        std::uint64_t expectedSize;
        bool resume;
        const char* offsetSent;  // nullptr: nothing is sent
        int result;
        std::string localAfter;
    };
    // The cases trace how the 4-byte partial file is handled. An expected size of 9 with resume
    // sends offset 4 and completes the file. An expected size of 4 equals the partial file, so
    // nothing is sent, the result is 0 and "comp" remains. An expected size of 3 is smaller than
    // the partial file, so offset 0 is sent, the result is -100014 and no local file remains.
    // Without the resume flag, offset 0 is sent and the whole file is written.
    const Case cases[] = {
        {"resume after the partial part", content.size(), true, "4", 0, content},
        {"partial part already complete", 4, true, nullptr, 0, "comp"},
        {"partial part larger than the file", 3, true, "0", -100014, ""},
        {"no resume flag", content.size(), false, "0", 0, content},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first makes every cut start from an empty local file, so each partial
        // file is exactly 4 bytes.
        std::filesystem::remove(local);
        cutDownload();
        EXPECT_EQ(files.downloadFile(local, "/d.txt", v, c.expectedSize, c.resume, ""), c.result);
        if (c.offsetSent) {
            const auto requests = sent(1);
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].param("params.offset"), c.offsetSent);
        } else {
            // The absence of a request cannot be waited for. The test gives any late record 100 ms
            // to arrive, then fails on each one recorded.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const RequestRecord& r : server.requests()) ADD_FAILURE() << "sent " << r.jsonParams;
        }
        // A failed download must leave no local file, partial or not.
        if (c.result == 0) EXPECT_EQ(tavlo::test::ReadFile(local), c.localAfter);
        else EXPECT_FALSE(std::filesystem::exists(local));
        server.clearRequests();
    }
    // This checks that none of the requests in the cases broke the protocol.
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

TEST_F(ProxyTest, BatchPathsGoToTheDebugLogWhateverTheResult) {
    CFileActionProxy files(fileUrl, token);
    // With the writer not started, `QueuedCount` grows by one for each record logged, which is
    // what the checks below count.
    DebugLogWriter& log = DebugLogWriter::Instance();  // not started: records stay queued
    const std::size_t before = log.QueuedCount();
    SetDebugLogSwitch(false);
    // With the switch off, a batch adds no record.
    files.delBatch({"/a.txt"}, {"1"}, "");
    EXPECT_EQ(log.QueuedCount(), before);
    SetDebugLogSwitch(true);
    // With no method named, the next two requests fail with 60003, whatever their method: the
    // delBatch request and the movBatch request.
    server.failNext(2, 60003);
    EXPECT_EQ(files.delBatch({"/a.txt", "/b.txt"}, {"1", "1"}, ""), 60003);
    // One record is added per path even though the batch failed: 2 for the two paths here, and 1
    // for the single path of the `movBatch` below.
    EXPECT_EQ(log.QueuedCount(), before + 2);
    EXPECT_EQ(files.movBatch({"/c.txt"}, {"1"}, "/d", "", ""), 60003);
    EXPECT_EQ(log.QueuedCount(), before + 3);
    // The switch is turned off again so that later tests start with it off.
    SetDebugLogSwitch(false);
}

// Path and version lists of unequal length, or both empty, are refused with -1 before anything is
// sent.
TEST_F(ProxyTest, BatchWithUnequalListsSendsNothing) {
    CFileActionProxy files(fileUrl, token);
    EXPECT_EQ(files.delBatch({"/a", "/b"}, {"1"}, ""), -1);
    EXPECT_EQ(files.movBatch({}, {}, "/d", "", ""), -1);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProxyTest, ANewTokenReachesTheEmbeddedClients) {
    // Both proxies start with a token the server does not know. Only the later `setToken` can make
    // their requests succeed.
    CFileActionProxy files(fileUrl, "stale");
    CGroupActionProxy groups(groupUrl, "stale");
    // The new token is set from another thread, and the thread is joined before either proxy is
    // used. The header of each following request must then carry the new token.
    std::thread relogin([&] {
        files.setToken(token);
        groups.setToken(token);
    });
    relogin.join();
    FileNodeList list;
    EXPECT_EQ(files.listDir("/", "", list), 0);
    ShareGroupInfoList groupList;
    EXPECT_EQ(groups.findshareGroupByUser(groupList), 0);
    const auto requests = sent(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].user, token);
    EXPECT_EQ(requests[1].user, token);
}

// Cancelling before the download makes it fail with -100014, and the 300000-byte file is not
// written in full.
TEST_F(ProxyTest, CancelStopsTheFileProxysTransfers) {
    const std::string version = server.putFile("alice", "/d.txt", std::string(300000, 'x'));
    CFileActionProxy files(fileUrl, token);
    files.cancel();
    std::string v = version;
    EXPECT_EQ(files.downloadFile(dir.file("d.txt"), "/d.txt", v, 300000, false, ""), -100014);
    EXPECT_FALSE(tavlo::test::ReadFile(dir.file("d.txt")).size() == 300000);
}

// ---- share, message and group endpoints ------------------------------------

TEST_F(ProxyTest, ShareListsOfTheShareEndpoint) {
    tavlo::test::TestAccount bob;
    bob.userName = "bob";
    bob.password = "pw";
    // Bob owns /team and shares it with alice, with sales as his group. Alice's lists must then
    // show one share from others and none of her own.
    ASSERT_TRUE(server.addUser(bob));
    ASSERT_TRUE(server.makeFolder("bob", "/team"));
    tavlo::test::ShareSetup spec;
    spec.owner = "bob";
    spec.path = "/team";
    spec.targets = {"alice"};
    spec.ownerGroup = "sales";
    ASSERT_FALSE(server.addShare(spec).empty());
    // This drops any requests recorded while setting up the share, so `sent(2)` sees only the two
    // list requests.
    server.clearRequests();

    CShareActionProxy shares(shareUrl, token);
    std::vector<ShareInfo> others;
    EXPECT_EQ(shares.getOtherSharedList(others), 0);
    std::vector<ShareInfo> mine;
    EXPECT_EQ(shares.getMySharedList(mine), 0);
    const auto requests = sent(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].jsonParams, R"({"method":"getOtherSharedList","params":{},"token":")" + token + R"("})");
    EXPECT_EQ(requests[1].jsonParams, R"({"method":"getMySharedList","params":{},"token":")" + token + R"("})");
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].path, "/team");
    // The share name is the last part of the path. The owner is shown as "bob@sales", name and
    // group joined by @, and the user id is bob's numeric id as text.
    EXPECT_EQ(others[0].shareName, "team");
    EXPECT_EQ(others[0].owner, "bob@sales");
    EXPECT_EQ(others[0].userId, std::to_string(server.account("bob").userId));
    EXPECT_TRUE(mine.empty());
}

TEST_F(ProxyTest, InboxOfTheMessageEndpoint) {
    // Two messages are pushed, so the total is 2. A page request answers both of them even with
    // page 7.
    const std::string id = server.pushMessage("alice", "Hello", "a\\/b", "admin");
    server.pushMessage("alice", "Second", "c");
    CMessageTipProxy messages(messageUrl, token);
    int total = 0;
    EXPECT_EQ(messages.inboxTotal(total), 0);
    EXPECT_EQ(total, 2);
    MessageInfoList list;
    EXPECT_EQ(messages.inboxPage(list, 7), 0);
    EXPECT_EQ(list.size(), 2u);
    MessageInfo one;
    EXPECT_EQ(messages.getMessageInfoInbox(id, one), 0);
    EXPECT_EQ(one.title, "Hello");
    const auto requests = sent(3);
    ASSERT_EQ(requests.size(), 3u);
    // Both inbox calls send page 0, pageCount 0, an empty searchValue and state 0.
    const std::string inboxText =
        R"({"method":"inbox","params":{"page":0,"pageCount":0,"searchValue":"","state":0},"token":")" + token + R"("})";
    EXPECT_EQ(requests[0].jsonParams, inboxText);
    EXPECT_EQ(requests[1].jsonParams, inboxText);  // the page number is not sent
    EXPECT_EQ(requests[2].jsonParams,
              R"({"method":"getMessageInfoInbox","params":{"messageId":")" + id + R"("},"token":")" + token + R"("})");
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

// Group g1, named Sales with serial S7, has alice as its one member. Its display name joins the
// name and serial as "Sales(S7)".
TEST_F(ProxyTest, GroupSpacesOfTheGroupEndpoint) {
    tavlo::test::GroupSetup group;
    group.groupId = "g1";
    group.name = "Sales";
    group.serialNum = "S7";
    group.members = {"alice"};
    ASSERT_TRUE(server.addGroup(group));
    CGroupActionProxy groups(groupUrl, token);
    ShareGroupInfoList list;
    EXPECT_EQ(groups.findshareGroupByUser(list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].displayName, "Sales(S7)");
    FileNode made;
    EXPECT_EQ(groups.makeGroupDir("/plans", "g1", made), 0);
    FileNodeList entries;
    EXPECT_EQ(groups.listGroupDir("/", "g1", entries), 0);
    const auto requests = sent(3);
    ASSERT_EQ(requests.size(), 3u);
    // The group list request has no params key at all. Its makeDir and listDir carry groupId where
    // the personal file calls carry userId.
    EXPECT_EQ(requests[0].jsonParams, R"({"method":"findshareGroupByUser","token":")" + token + R"("})");
    EXPECT_EQ(requests[1].jsonParams,
              R"({"method":"makeDir","params":{"path":"/plans","groupId":"g1"},"token":")" + token + R"("})");
    EXPECT_EQ(requests[2].jsonParams,
              R"({"method":"listDir","params":{"path":"/","groupId":"g1"},"token":")" + token + R"("})");
    bool found = false;
    // The listing must show the folder just made, found by name.
    for (const FileNode& entry : entries) found = found || entry.name.find("plans") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

}  // namespace
