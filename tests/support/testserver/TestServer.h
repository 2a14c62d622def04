#pragma once

// The loopback test server: a real HTTP(S) server on 127.0.0.1 that speaks
// the cloud drive's server protocol as the client expects it, for tests of
// src/net and everything above it, and for the `tavlo-testserver` program.
//
// Usage in a test (link the target with tavlo_testserver):
//
//     tavlo::test::TempDir dir;
//     tavlo::test::TestServer server(dir.str());      // users' spaces live here
//     server.addUser({.userName = "alice", .password = "pw"});
//     ASSERT_TRUE(server.start());                    // any free port
//     // client side: endpoint server.baseUrl() + "/file.action", or put
//     // server.hostPort() into site.ini's ip_server.
//     server.putFile("alice", "/docs/a.txt", "hello");  // arrange server side
//     ... run the client ...
//     EXPECT_EQ(server.readFile("alice", "/docs/a.txt"), "hello again");
//     EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
//     auto sent = server.requests();                  // every request as received
//     EXPECT_EQ(sent[0].jsonParams, R"({"method":"getSystemVersion", "params":{} })");
//
// What it checks: every request is POST to base path + one of the endpoints
// ("/system.action", "/user.action", "/ldap.action", "/file.action",
// "/shared.action", "/message.action", "/shareGroup.action") with the header
// fields `method`, `user`, `user-agent` ("fenwix/1.3 (...)") and
// `jsonParams`. The jsonParams text is parsed leniently (unquoted keys,
// apostrophe strings, tab runs, raw UTF-8), routed on the "method" inside
// it, and checked against the method table: the header `method` (five
// methods differ from the JSON one), the token, the exact set of parameter
// keys and their kinds. Anything wrong is answered with errorCode 99999 and
// recorded in violations(). Transfers must use a chunked request body.
//
// Server error codes it answers (besides injected ones):
//   10001 wrong password, 10002 unknown user, 10003 missing or stale token,
//   60001 space full, 60002 download of a missing file, 60003 item not found,
//   60005 folder exists, 60006 version not found, 60013 item already gone
//   (remove), 60038 refused (destination exists, no write access),
//   60087 file larger than the account's upload limit, 9004 moveFile to a
//   destination outside the source's space (out of a share),
//   6010 upload offset not held (retry), 6011 download offset beyond the
//   end, 6012 delta does not apply (also a violation),
//   99999 malformed or unexpected request (also a violation).
// (ServerCodes.h lists them.) Uploads are committed only when the chunked
// body ended properly with exactly the announced length; a body that ends
// properly but short or long is a violation, one cut off by the
// connection is kept for a resume (preprocess reports its size).
//
// Records: a request's record is in requests() by the time its answer is
// written; a download's sentBytes/sentSeconds are final once the exchange
// is over. uploadRates() gives bytes and first-to-last-byte seconds.
//
// Faults a test can inject (each is used by the next matching request; a
// `method` filter matches the "method" inside jsonParams, or the header
// `method` when the text cannot be parsed; empty matches any):
//   failNext(n, code, method)        answer with errorCode `code` (downloads:
//                                     in the header), n times
//   omitDownloadErrorCode(n)         next downloads come without the errorCode header
//   cutTransferAfter(bytes, method)  downloads: close after `bytes` body bytes;
//                                     uploads: close after reading `bytes`
//   holdUploadAfter(bytes, method)   uploads: keep the first `bytes` body
//                                     bytes (as a cut does), read no more and
//                                     hold the connection until releaseStalls()
//                                     (or stop()), then close it; waitUntilStalled
//                                     sees it held
//   stallNext(duration, method)      answer only after `duration`
//   stallNextUntilReleased(method)   answer only after releaseStalls() (or stop())
//   dropNext(method)                 close the connection without any reply
//   dropEvery(method)                the same for every request of `method`
//                                     until clearFaults() (a server that has
//                                     gone: the client's resend of a read is
//                                     dropped too)
//   replyRawNext(RawReply, method)   answer an API call with these raw bytes
//   dropAfterWorkNext(method)        do the work, then close without a reply
//   cutReplyAfterWorkNext(method)    do the work, then send half the reply
//   unreadableReplyAfterWorkNext(method) do the work, then answer non-JSON
//
// HTTPS: make a certificate with MakeTestCertificate (TestCertificate.h),
// call useHttps(cert, key) before start(443): the client's HTTPS always
// connects to port 443. Tests doing so live in *HttpsTest.cpp files, which
// CMake runs under the resource lock "port443".
//
// Helpers beside this header: TestCertificate.h (openssl-made certificate),
// RsyncDelta.h (make and apply librsync deltas as the client does),
// WireCall.h (one raw protocol call with POCO, for tests that play the
// client), ServerCodes.h (the codes above).
//
// Thread safety: every public function may be called from any thread while
// the server runs. start() ignores SIGPIPE for the process (a peer that
// closes while the other side writes must not end a test program).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/testserver/TestServerRecords.h"

namespace tavlo::test {

class ServerCore;
class HttpListener;

class TestServer {
public:
    // `root` holds one folder per user (the user's space, by user name) and
    // the server's own data in "<root>/.testserver". Files already in a
    // user's folder, or put there by hand later, are served with fresh
    // versions (taken in at the next heartbeat or listing).
    explicit TestServer(std::string root, std::string basePath = "/uspace");
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Accounts may be added before or after start. False when the name or
    // id is taken or the name cannot be a folder name.
    bool addUser(const TestAccount& account);
    // The account as stored (with its assigned id); empty name when unknown.
    TestAccount account(const std::string& userName) const;

    // Serve HTTPS with this certificate and key (PEM files); before start().
    void useHttps(const std::string& certFile, const std::string& keyFile);
    // Listens on 127.0.0.1:port (0: any free port). False when it cannot.
    bool start(std::uint16_t port = 0);
    // The same, retrying while the port is taken (another test process may
    // hold 443 for a while), for at most `waitForPort`.
    bool start(std::uint16_t port, std::chrono::milliseconds waitForPort);
    // Stops listening, releases stalls, closes open connections and waits
    // for their threads. Also done by the destructor.
    void stop();
    bool running() const;

    std::uint16_t port() const;
    // "127.0.0.1:PORT" (the value of site.ini's ip_server); for HTTPS on 443
    // just "127.0.0.1".
    std::string hostPort() const;
    // "http://127.0.0.1:PORT/uspace" (https and no port on 443).
    std::string baseUrl() const;
    // baseUrl() + endpoint, e.g. endpointUrl("/file.action").
    std::string endpointUrl(const std::string& endpoint) const;

    // --- arranging the server side -------------------------------------
    // Writes a file into the user's space (parents created) as a new
    // version; returns that version, empty on failure.
    std::string putFile(const std::string& user, const std::string& serverPath, const std::string& bytes);
    bool makeFolder(const std::string& user, const std::string& serverPath);
    bool removeItem(const std::string& user, const std::string& serverPath);
    // Removes as removeItem does and gives the bytes of each file the
    // removal took, read under the same lock: an upload that lands just
    // before the removal is among them, one after it is not.
    bool removeItemTaking(const std::string& user, const std::string& serverPath, std::vector<std::string>& taken);
    // Moves or renames a file or folder as another device would (versions
    // and history go along); false when `from` is missing or `to` is taken.
    bool moveItem(const std::string& user, const std::string& from, const std::string& to);
    // Copies a file or folder to `to` as another device would (a file onto
    // an existing file becomes its new version).
    bool copyItem(const std::string& user, const std::string& from, const std::string& to);
    bool exists(const std::string& user, const std::string& serverPath) const;
    // The current content; empty when missing.
    std::string readFile(const std::string& user, const std::string& serverPath) const;
    // The current version text; empty when missing.
    std::string currentVersion(const std::string& user, const std::string& serverPath) const;
    // Current version first, then the kept earlier versions, newest first.
    std::vector<StoredVersion> versions(const std::string& user, const std::string& serverPath) const;
    // The content of one version; empty when unknown.
    std::string readVersion(const std::string& user, const std::string& serverPath, const std::string& number) const;
    // Every version of the user's space that an upload or a patch replaced
    // without naming it as its basis, in order.
    std::vector<UnseenReplacement> unseenReplacements(const std::string& user) const;
    // Every file of the user's space that a client's removal took, in order.
    std::vector<RemovedFile> removedFiles(const std::string& user) const;
    // Every file and folder path of the space, sorted (folders end in "/").
    std::vector<std::string> listTree(const std::string& user) const;
    // Where the user's space lives on disk.
    std::string spaceFolder(const std::string& user) const;
    // The value the heartbeat would answer now.
    std::int64_t heartbeatValue(const std::string& user) const;

    // A share; returns its id (the "sharedId"), empty on failure.
    std::string addShare(const ShareSetup& share);
    bool removeShare(const std::string& shareId);
    bool setSharePaused(const std::string& shareId, bool paused);
    // A group space; false when the id is taken.
    bool addGroup(const GroupSetup& group);
    std::string groupFolder(const std::string& groupId) const;
    // A message for the user's inbox; returns its messageId.
    std::string pushMessage(const std::string& user, const std::string& title, const std::string& content,
                            const std::string& senderName = "admin");
    void clearInbox(const std::string& user);

    // Tokens handed out by userAuthentication (newest last).
    std::vector<std::string> tokensOf(const std::string& user) const;
    // Forgets every token of the user: later calls get 10003 (re-login).
    void invalidateTokens(const std::string& user);
    // The "main" and "build" texts of getSystemVersion (default "1.3").
    void setSystemVersion(const std::string& main, const std::string& build);
    // Write "/" as "\/" in disk paths, names and version paths of replies.
    void setEscapeSlashes(bool on);

    // --- fault injection ---------------------------------------------------
    void failNext(int count, int errorCode, const std::string& method = "");
    void omitDownloadErrorCode(int count = 1);
    void cutTransferAfter(std::uint64_t bytes, const std::string& method = "");
    void holdUploadAfter(std::uint64_t bytes, const std::string& method = "");
    void stallNext(std::chrono::milliseconds duration, const std::string& method = "");
    void stallNextUntilReleased(const std::string& method = "");
    void releaseStalls();
    // Waits until `count` requests are held by stalls at once (so a release
    // reaches them); false after `timeout`.
    bool waitUntilStalled(std::chrono::milliseconds timeout, int count = 1);
    void dropNext(const std::string& method = "");
    void dropEvery(const std::string& method);
    void replyRawNext(const RawReply& reply, const std::string& method = "");
    // API calls and uploads: the server does the work, then drops the
    // connection, cuts the reply short or answers what cannot be read.
    void dropAfterWorkNext(const std::string& method = "");
    void cutReplyAfterWorkNext(const std::string& method = "");
    void unreadableReplyAfterWorkNext(const std::string& method = "");
    void clearFaults();

    // --- what the client sent ----------------------------------------------
    std::vector<RequestRecord> requests() const;
    // Requests whose jsonMethod (or, unparsed, header method) is `method`.
    std::vector<RequestRecord> requests(const std::string& method) const;
    std::vector<Violation> violations() const;
    // One line per violation, for assertion messages.
    std::string describeViolations() const;
    std::vector<UploadRate> uploadRates() const;
    void clearRequests();
    // Waits until `count` requests of `method` (empty: any) were answered.
    bool waitForRequests(const std::string& method, std::size_t count, std::chrono::milliseconds timeout) const;

private:
    std::unique_ptr<ServerCore> core_;
    std::unique_ptr<HttpListener> listener_;
};

}  // namespace tavlo::test
