#pragma once

// Plain records of the loopback test server's public interface: accounts,
// shares, groups, the request log and the scripted raw replies.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/testserver/JsonValue.h"

namespace tavlo::test {

// One account. The fields after password are what getAccountProperty
// reports; the limits are enforced on uploads.
struct TestAccount {
    std::string userName{};
    std::string password{};
    std::int64_t userId = 0;  // 0: the server assigns 1001, 1002, ...
    std::string fullName{};
    std::string email{};
    std::string realName{};
    bool active = true;
    bool isAdmin = false;
    std::int64_t hardLimit = 100LL << 10;    // space in MiB (getAccountProperty's unit): 100 GiB
    std::int64_t downloadTrafficLimit = -1;  // bytes per second, negative: no cap
    std::int64_t uploadTrafficLimit = -1;    // bytes per second, negative: no cap
    int versionMaxNum = 10;                  // kept earlier versions per file (0: none)
    std::int64_t uploadFileSizeMiB = 4096;   // fenwixUploadFilesize: largest upload
};

// A share of a folder (fileType 0) or file (fileType 1) of `owner` with the
// users in `targets`.
struct ShareSetup {
    std::string owner{};                 // user name of the owner
    std::string path{};                  // server path in the owner's space
    std::vector<std::string> targets{};  // user names it is shared with
    std::string alias{};                 // "sharedAlias"; empty: the key is left out
    std::string remark{};
    bool writable = true;  // "limists" 1
    int continues = 1;
    bool paused = false;  // "ispause" 1
    int fileType = 0;
    std::string ownerGroup{};  // sent after "owner" when not empty
};

// A group space with its members (user names).
struct GroupSetup {
    std::string groupId{};
    std::string name{};
    std::string serialNum{};
    std::vector<std::string> members{};
    bool admin = false;
};

// One stored version of a file, newest first in TestServer::versions.
struct StoredVersion {
    std::string number{};
    std::uint64_t size = 0;
    std::string time{};  // "YYYY-MM-DD HH:MM:SS", local time
    bool current = false;
};

// One request as received. Header values are the bytes the client sent
// (surrounding blanks removed); `params` is the parsed jsonParams text.
struct RequestRecord {
    std::uint64_t seq = 0;
    std::chrono::steady_clock::time_point arrived{};
    std::uint64_t connection = 0;  // the connection it came on: 1 for the server's first, then 2, ...
    std::string httpMethod{};      // "POST"
    std::string target{};          // request target, e.g. "/uspace/file.action"
    std::string endpoint{};        // the suffix after the base path, e.g. "/file.action"
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string headerMethod{};   // header `method`
    std::string user{};           // header `user` (the token)
    std::string userAgent{};      // header `user-agent`
    std::string jsonParams{};     // header `jsonParams`, exactly as sent
    bool parsed = false;          // jsonParams was accepted by the lenient parser
    JsonValue params{};           // the parsed text (null when not parsed)
    std::string jsonMethod{};     // "method" inside jsonParams
    bool chunked = false;         // Transfer-Encoding: chunked
    std::uint64_t bodyBytes = 0;  // request body bytes received (decoded)
    bool bodyComplete = true;     // the body ended properly (terminating chunk)
    double bodySeconds = 0;       // first to last body byte received
    std::uint64_t sentBytes = 0;  // reply body bytes written (downloads)
    double sentSeconds = 0;       // time spent writing the reply body
    int errorCode = 0;            // errorCode the server answered (header or body)
    std::string violation{};      // empty when the request was well-formed
    std::string fault{};          // the injected fault applied, if any
    // For a request that changes a file or folder the sender names by path
    // (a removal, an upload, a patch): per path, the sequence number of the
    // same sender's (token's) latest read of it that arrived before this
    // request (a file's getFileProperties, a folder's listAllDir), 0 when it
    // never read it. A test tells by it whether the sender looked at what it
    // changed after the local change that the request carries.
    std::vector<std::pair<std::string, std::uint64_t>> readsFollowed{};

    // A header value by name, without regard to case; empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // readsFollowed's entry for `path`; 0 when none.
    std::uint64_t readFollowed(const std::string& path) const;
    // A parameter's text by dotted path below the JSON root, e.g.
    // param("params.filePath.path"); empty when absent.
    std::string param(const std::string& dottedPath) const;
};

// A request the server found malformed or unexpected.
struct Violation {
    std::uint64_t seq = 0;  // RequestRecord::seq
    std::string endpoint{};
    std::string headerMethod{};
    std::string jsonMethod{};
    std::string jsonParams{};
    std::string what{};  // the reason, e.g. "header method 'listDir' != expected 'uploadFile'"
};

// A scripted raw reply for the next matching API call: any body (not JSON,
// deeply nested, empty), any HTTP status, optionally cut after `cutAfter`
// body bytes (the Content-Length still announces the whole body).
struct RawReply {
    int status = 200;
    std::string body{};
    std::int64_t cutAfter = -1;  // negative: send the whole body
    std::vector<std::pair<std::string, std::string>> headers{};

    // {"errorCode":0,"result": followed by `depth` nested arrays.
    static RawReply deeplyNested(int depth);
};

// Bytes and time of one upload body, for speed-limit checks.
struct UploadRate {
    std::uint64_t seq = 0;
    std::string method{};  // jsonMethod
    std::uint64_t bytes = 0;
    double seconds = 0;  // first to last body byte
};

// A version that an upload or a patch replaced although its sender named
// another basis: the sender had not seen it. The server takes any basis, so
// two devices writing one name at once leave one text only in the history;
// a test tells that race from a client that never looked by when the
// replaced version came to stand there.
struct UnseenReplacement {
    std::string path;
    std::string basis;  // what the sender named ("" for a new file)
    std::string replacedVersion;
    std::string replacedBytes;
    std::chrono::steady_clock::time_point replacedPlacedAt{};  // made, copied or moved there
    std::uint64_t seq = 0;                                     // the replacing request
};

// A file that a client's removal took (the removed item itself, or a file
// below a removed folder), with when it came to stand there (made, copied or
// moved there): the server removes whatever stands there, so a file placed
// after the client last looked is taken unseen, which a test tells apart
// from a removal that had seen it.
struct RemovedFile {
    std::string path;
    std::string removedPath;   // what the request named
    std::string namedVersion;  // the version it named ("" for a folder)
    std::string version;       // the file's version when removed
    std::string bytes;
    std::chrono::steady_clock::time_point placedAt{};
    std::uint64_t seq = 0;  // the removing request
};

}  // namespace tavlo::test
