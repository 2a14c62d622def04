// The request operations of HttpClient: one per server method, each with its
// exact request text. The texts are the server's wire format and are kept
// character for character, including their unquoted keys, values between
// apostrophes and runs of tabs. Every inserted text value is escaped as JSON
// (escapeJsonValue), so no value can break the text or the header line.

#include <algorithm>

#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/HttpText.h"
#include "net/JsonReader.h"
#include "net/ReplyReaders.h"

namespace {

// An escaped value.
using request_text::v;

using request_text::tabs;

// Gives the text that ends almost every request: a comma, the "token" member and the closing brace
// of the outer object, so callers close their own "params" object first. For token ab it yields
// ,"token":"ab"}.
std::string tokenTail(const std::string& token) { return ",\"token\":\"" + v(token) + "\"}"; }

// The value node of a label (its one child), or null.
const JsonNode* valueOf(const JsonNode* label) { return label ? label->child() : nullptr; }

// "result" of a success reply as text, when present and not null.
bool resultTextIfPresent(const JsonNode* tree, std::string& out) {
    // When this returns false, out is left exactly as the caller passed it. The publishFile and
    // reductionVersion callers ignore the flag, so their output keeps its old value when "result"
    // is missing or null.
    const JsonNode* result = JsonReader::findLabel(tree, "result");
    const JsonNode* value = valueOf(result);
    // The null check is made on the value node, but the text is read from the label node itself
    // through wideText.
    if (!value || value->type() == kJsonNull) return false;
    out = JsonReader::wideText(result);
    return true;
}

// "result" read as a signed 64-bit decimal; false when it is missing or not a
// whole number.
bool resultInt64(const JsonNode* tree, std::int64_t& out) {
    // Both a JSON number and a JSON string are accepted, as long as the node carries text to
    // parse.
    const JsonNode* value = valueOf(JsonReader::findLabel(tree, "result"));
    if (!value || (value->type() != kJsonNumber && value->type() != kJsonString) || !value->text()) {
        return false;
    }
    Poco::Int64 parsed = 0;
    // tryParse64 takes only a whole decimal. "1024" gives 1024, while "12.5", "" or "abc" fail and
    // leave out untouched.
    if (!Poco::NumberParser::tryParse64(value->text(), parsed)) return false;
    out = parsed;
    return true;
}

// The path with every backslash that stands before "/" removed (scanning
// from the left, not rescanning a replacement).
std::string dropBackslashBeforeSlash(std::string path) {
    // Every backslash-slash pair becomes a lone slash. Escaping a\/b gives a\\/b, which holds one
    // such pair after the first backslash, so the result is a\/b again. A plain a/b has no pair
    // and is not changed.
    Poco::replaceInPlace(path, std::string("\\/"), std::string("/"));
    return path;
}

}  // namespace

// Any nonzero code from call is passed on and out is not touched. On success out is set only if a
// "result" label exists; without one, out keeps its value and 0 is still returned.
int HttpClient::callForResultText(const std::string& method, const std::string& json, std::string& out) {
    JsonTree tree;
    const int code = call(method, json, tree);
    if (code != 0) return code;
    if (const JsonNode* result = JsonReader::findLabel(tree.get(), "result")) out = JsonReader::wideText(result);
    return 0;
}

// readArray runs at most once, and only on the array node. Callers therefore see their output
// changed only when 0 is returned, apart from what the readers themselves do.
int HttpClient::callList(const std::string& method, const std::string& json,
                         const std::function<void(const JsonNode* array)>& readArray) {
    JsonTree tree;
    const int code = call(method, json, tree);
    if (code != 0) return code;
    // A listing is only trusted when "result" is an array: a reply without it
    // must not read as an empty folder (which a caller would take as
    // "everything was deleted").
    const JsonNode* array = valueOf(JsonReader::findLabel(tree.get(), "result"));
    // The failure code is the default and is cleared only after the reader has run on a real
    // array.
    int result = ERR_BAD_REPLY;
    if (array && array->type() == kJsonArray) {
        readArray(array);
        result = 0;
    }
    return result;
}

// The reply is fetched raw, sized through expect, then parsed in a single pass. Each element of
// the "result" array is handed to readElement during the parse, so elements may already have been
// delivered before a later parse error is found. listAllDir undoes those elements for that reason.
int HttpClient::callStreamedList(const std::string& method, const std::string& json,
                                 const std::function<void(std::size_t replyBytes)>& expect,
                                 const std::function<void(const JsonNode* element)>& readElement) {
    JsonTree root;
    // This holds until parseStreamed reports; checkParsed turns it and the partial root into an
    // error code and a finished tree.
    int parsed = JsonReader::kParseIncomplete;
    {
        std::string reply;
        // A failed transport gives ERR_NETWORK before expect is ever called.
        if (!request(method, json, reply)) return ERR_NETWORK;
        // expect sees the byte count before parsing so the caller can reserve room once, instead
        // of growing the list element by element.
        expect(reply.size());
        // The reply's memory goes back as the parse passes it.
        parsed = JsonReader::parseStreamed(std::move(reply), "result", readElement, root);
    }
    // The block above has ended, so the reply string no longer exists; from here only the parsed
    // tree is used.
    JsonTree tree;
    const int code = checkParsed(parsed, root, tree);
    if (code != 0) return code;
    // As in callList: only a "result" that is an array makes a listing.
    const JsonNode* array = valueOf(JsonReader::findLabel(tree.get(), "result"));
    return array && array->type() == kJsonArray ? 0 : ERR_BAD_REPLY;
}

// ---- user, system and LDAP ----------------------------------------------

int HttpClient::getSystemVersion(std::string& main, std::string& build) {
    JsonTree tree;
    // This request carries no token, so it can be sent without a login.
    const int code = call("getSystemVersion", "{\"method\":\"getSystemVersion\", \"params\":{} }", tree);
    if (code != 0) return code;
    // readSystemVersion receives build before main.
    readSystemVersion(tree.get(), build, main);
    return 0;
}

// The credentials are stored before the request goes out, so they are kept even when the login
// fails.
int HttpClient::userAuthentication(const std::string& userName, const std::string& password,
                                   const std::string& ldapSite, const std::string& clientId) {
    userName_ = userName;
    password_ = password;
    ldapSite_ = ldapSite;
    // An empty clientId sends client type "1"; any other value sends "2".
    const std::string clientType = clientId.empty() ? "1" : "2";
    const std::string json = "{\"method\":\"userAuthentication\",\"params\":{\"userName\":\"" + v(userName) +
                             "\",\"password\":\"" + v(password) + "\",\"ldapSite\":\"" + v(ldapSite) +
                             "\",\"clientId\":\"" + v(clientId) + "\",\"clientType\":\"" + clientType + "\"}}";
    // On success the token becomes the reply's "result" text. On failure, or when there is no
    // "result", the previous token stays.
    return callForResultText("userAuthentication", json, token);
}

int HttpClient::logout() {
    JsonTree tree;
    // The last argument is passed to call as given. The reply tree is not read; only the code
    // matters.
    const int code = call("logout", "{\"method\":\"logout\",\"params\":{}" + tokenTail(token), tree, 3000000);
    // No connection of the ended login is used again.
    DropKeptSessions();
    return code;
}

int HttpClient::getAccountProperty(UserInfo* info) {
    // A null record fails at once, without any request.
    if (!info) return ERR_NO_RECORD;
    JsonTree tree;
    const int code =
        call("getAccountProperty",
             "{\"method\":\"getAccountProperty\",\"params\":{\"propertyName\":\"All\"}" + tokenTail(token), tree);
    if (code != 0) return code;
    readUserInfo(tree.get(), *info);
    return 0;
}

int HttpClient::getLdap(std::map<std::string, std::string>& sites) {
    // The LDAP site list is asked for without a token.
    return callList("getLdap", "{\"method\":\"getLdap\",\"params\":{}}",
                    [&](const JsonNode* array) { readLdapSiteList(array, sites); });
}

// ---- publishing and versions ----------------------------------------------

int HttpClient::getPublishFileList(FileNodeList& files) {
    // The request has an empty "params" object and the token only.
    return callList("getPublishFileList", "{\"method\":\"getPublishFileList\",\"params\":{}" + tokenTail(token),
                    [&](const JsonNode* array) {
                        // Each entry goes to the front of the caller's list.
                        FileNodeList read;
                        readFileNodeList(array, read, true);
                        // Inserting the read entries reversed at the front matches pushing each
                        // one to the front in turn. Caller list [X] with read [A,B] becomes
                        // [B,A,X].
                        files.insert(files.begin(), read.rbegin(), read.rend());
                    });
}

int HttpClient::publishFile(const std::string& path, const std::string& version, const std::string& remark, int type,
                            std::string& result) {
    // The type is written as a decimal inside quotes, unlike the bare numbers in preprocess.
    const std::string json = "{\"method\":\"publish\",\"params\":{\"filePath\":{\"path\":\"" + v(path) +
                             "\",\"version\":\"" + v(version) + "\"},\"publishRemark\":\"" + v(remark) +
                             "\",\"type\":\"" + Int32ToWString(type) + "\"}" + tokenTail(token);
    JsonTree tree;
    const int code = call("publishFile", json, tree);
    if (code != 0) return code;
    // A success reply with no "result" still returns 0, and result keeps the caller's value.
    resultTextIfPresent(tree.get(), result);
    return 0;
}

int HttpClient::getHistoryVersion(const std::string& path, HistoryVersionList& versions) {
    // The run of tabs is part of the server's expected text and must not be trimmed.
    const std::string json = "{\"method\":\"getHistoryVersion\",\"params\":" + tabs(8) + "{\"filePath\":\"" + v(path) +
                             "\"}" + tokenTail(token);
    return callList("getHistoryVersion", json, [&](const JsonNode* array) { readHistoryVersionList(array, versions); });
}

int HttpClient::modifyUsrVersionMaxNum(int versionMaxNum) {
    // The count goes out as an unsigned 64-bit number after zero extension.
    const auto count = static_cast<std::uint64_t>(static_cast<std::uint32_t>(versionMaxNum));
    return callNoResult("modifyUsrVersionMaxNum",
                        "{\"method\":\"modifyUsrVersionMaxNum\",\"params\":{\"versionMaxNum\":\"" +
                            UInt64ToWString(count) + "\"}" + tokenTail(token));
}

// versionNumber is both sent and received. After a success that carries a "result", it holds the
// server's value instead of the one sent.
int HttpClient::reductionVersion(const std::string& path, std::string& versionNumber) {
    // The path usually is a version path from a listing, with its slashes
    // still written "\/"; after escaping, "\\/" must go back to "\/".
    const std::string json = "{\"method\":\"reductionVersion\",\"params\":{\"filePath\":\"" +
                             dropBackslashBeforeSlash(v(path)) + "\", \"versionNumber\":\"" + v(versionNumber) + "\"}" +
                             tokenTail(token);
    JsonTree tree;
    const int code = call("reductionVersion", json, tree);
    if (code != 0) return code;
    resultTextIfPresent(tree.get(), versionNumber);
    return 0;
}

int HttpClient::getPublishInfo(const std::string& path, const std::string& version, FileNode& node) {
    // Path and version travel together as a nested "filePath" object.
    const std::string json = "{\"method\":\"getPublishInfo\",\"params\":{\"filePath\":{\"path\":\"" + v(path) +
                             "\",\"version\":\"" + v(version) + "\"}}" + tokenTail(token);
    JsonTree tree;
    const int code = call("getPublishInfo", json, tree);
    if (code != 0) return code;
    // The node is filled from the whole reply tree, not from the "result" value.
    readFileNode(tree.get(), node, false);
    return 0;
}

// ---- heartbeat --------------------------------------------------------------

namespace {
std::string heartbeatText(const std::string& token) {
    // This text puts a space after the commas and closes "params" as an empty object before the
    // token, so it is built here rather than through tokenTail.
    return "{\"method\":\"heartbeat\", \"params\":{}, \"token\":\"" + v(token) + "\"}";
}
}  // namespace

// Results share one number range: the network and bad-reply codes are returned as they are, other
// failure codes are negated, and success gives the server's "result" as a 64-bit number.
std::int64_t HttpClient::heartbeat() {
    JsonTree tree;
    const int code = call("heartbeat", heartbeatText(token), tree);
    if (code == ERR_NETWORK) return ERR_NETWORK;
    // A reply that is not JSON is a failure of its own, never a positive
    // value that would pass for a changed heartbeat.
    if (code == ERR_BAD_REPLY) return ERR_BAD_REPLY;
    // A server error code of 5 comes back as -5.
    if (code != 0) return -static_cast<std::int64_t>(code);
    // toInt64 is given the label node that findLabel found, or null when the reply has no
    // "result".
    const std::int64_t value = JsonReader::toInt64(JsonReader::findLabel(tree.get(), "result"));
    return value;
}

// The same heartbeat request without reading a value. Success gives -0, which is 0, and any
// failure other than a network error is negated as in heartbeat.
std::int64_t HttpClient::checkConnection() {
    const int code = callNoResult("heartbeat", heartbeatText(token));
    if (code == ERR_NETWORK) return ERR_NETWORK;
    return -static_cast<std::int64_t>(code);
}

// Any failure, network or server, reads as false.
bool HttpClient::testConnection() { return callNoResult("heartbeat", heartbeatText(token)) == 0; }

// ---- listings and properties ------------------------------------------------

namespace {
// The method name goes in unescaped; only path and userId pass through v. Every caller here passes
// a literal method name.
std::string pathUserText(const std::string& method, const std::string& path, const std::string& userId,
                         const std::string& token) {
    return "{\"method\":\"" + method + "\",\"params\":{\"path\":\"" + v(path) + "\",\"userId\":\"" + v(userId) + "\"}" +
           tokenTail(token);
}
}  // namespace

// There are three outcomes: an empty string when the request fails, kDigestServerError when the
// reply holds an error, and otherwise the "result" text taken from the raw reply.
std::string HttpClient::getFileDigest(const std::string& path, const std::string& userId) {
    std::string reply;
    if (!request("listDir", pathUserText("getFileDigest", path, userId, token), reply)) return {};
    JsonTree tree;
    // The tree is built only so that checkError can judge the reply; the digest itself is read
    // from the raw reply.
    const int code = checkError(reply, tree);
    if (code != 0) return kDigestServerError;
    return resultText(reply);
}

int HttpClient::listDirOnlyDir(const std::string& path, FileNodeList& nodes) {
    // This listing sends an empty userId.
    return callList("listDirOnlyDir", pathUserText("listDirOnlyDir", path, "", token),
                    [&](const JsonNode* array) { readFileTreeNodeList(array, nodes); });
}

int HttpClient::listDir(const std::string& path, const std::string& userId, FileNodeList& nodes) {
    return callList("listDir", pathUserText("listDir", path, userId, token),
                    [&](const JsonNode* array) { readFileNodeList(array, nodes, true); });
}

int HttpClient::listAllDir(const std::string& path, const std::string& userId, FileNodeList& nodes) {
    // The listing of a whole tree: read entry by entry, never held as a tree.
    const std::size_t before = nodes.size();
    const int code = callStreamedList(
        "listAllDir", pathUserText("listAllDir", path, userId, token),
        [&](std::size_t replyBytes) { ReserveForListing(nodes, replyBytes); },
        [&](const JsonNode* element) { readFileNode(element, nodes.emplace_back(), false); });
    // Entries appended before a late parse error or a non-array "result" are removed, so the
    // caller's list is back to its old length.
    if (code != 0) nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(before), nodes.end());
    return code;
}

int HttpClient::getFileProperties(const std::string& path, const std::string& userId, FileNode* node) {
    // As in getAccountProperty, a null node fails before any request is made.
    if (!node) return ERR_NO_RECORD;
    const std::string json = "{\"method\":\"getFileProperties\",\"params\":{\"filePath\":\"" + v(path) +
                             "\",\"userId\":\"" + v(userId) + "\"}" + tokenTail(token);
    JsonTree tree;
    const int code = call("getFileProperties", json, tree);
    if (code != 0) return code;
    readFileNode(tree.get(), *node, false);
    return 0;
}

int HttpClient::preprocess(const std::string& path, const std::string& version, std::uint64_t size, int operationState,
                           const std::string& userId, std::int64_t& serverHeld) {
    // Path and version sit between apostrophes, while size and operationState are bare numbers.
    const std::string json = "{\"method\":\"preprocess\",\"params\":{\"filePath\":{\"path\":'" + v(path) +
                             "',\"version\":'" + v(version) + "'},\"size\":" + UInt64ToWString(size) +
                             ",\"operationState\":" + Int32ToWString(operationState) + ",\"userId\":\"" + v(userId) +
                             "\"}" + tokenTail(token);
    JsonTree tree;
    const int code = call("preprocess", json, tree);
    if (code != 0) return code;
    // A success without a whole number in "result" gives no offset to resume
    // from: it fails instead of guessing.
    const bool ok = resultInt64(tree.get(), serverHeld);
    return ok ? 0 : ERR_BAD_REPLY;
}

// ---- changes ----------------------------------------------------------------

int HttpClient::makeDir(const std::string& path, const std::string& userId) {
    // makeDir uses the same path-and-user text as the listings.
    return callNoResult("makeDir", pathUserText("makeDir", path, userId, token));
}

int HttpClient::removeToRecycleBin(const std::string& path, const std::string& version, const std::string& userId) {
    // A single path and version are sent as a one-element "pathList".
    const std::string json = "{\"method\":\"removeToRecycleBin\",\"params\":{\"pathList\":[{\"path\":'" + v(path) +
                             "',\"version\":'" + v(version) + "'}],\"userId\":\"" + v(userId) + "\"}" +
                             tokenTail(token);
    return callNoResult("removeToRecycleBin", json);
}

int HttpClient::copy(const std::string& srcPath, const std::string& version, const std::string& destPath,
                     const std::string& userId, const std::string& destUserId) {
    // The destination is cut after its last "/": the folder keeps its
    // trailing "/", the rest is the file name; no "/" gives two empty values.
    const std::string dest = v(destPath);
    std::string destFolder;
    std::string destFileName;
    const auto slash = dest.rfind('/');
    if (slash != std::string::npos) {
        // For docs/a.txt the folder is docs/ and the name a.txt. For /x/y/ the folder is /x/y/ and
        // the name is empty.
        destFolder = dest.substr(0, slash + 1);
        destFileName = dest.substr(slash + 1);
    }
    const std::string json = "{\"method\":\"copy\",\"params\":" + tabs(8) + "{\"srcPathList\":[{\"path\":'" +
                             v(srcPath) + "',\"version\":'" + v(version) + "'}],\"destPath\":\"" + destFolder +
                             "\",\"destFileName\":\"" + destFileName + "\",\"userId\":\"" + v(userId) +
                             "\",\"destUserId\":\"" + v(destUserId) + "\"}" + tokenTail(token);
    return callNoResult("copy", json);
}

int HttpClient::moveFile(const std::string& srcPath, const std::string& version, const std::string& destPath,
                         const std::string& userId) {
    // The source is a path-and-version object; the destination is a plain string.
    const std::string json = "{\"method\":\"moveFile\",\"params\":" + tabs(8) + "{\"srcFilePath\":{\"path\":'" +
                             v(srcPath) + "',\"version\":'" + v(version) + "'},\"destFilePath\":\"" + v(destPath) +
                             "\",\"userId\":\"" + v(userId) + "\"}" + tokenTail(token);
    return callNoResult("moveFile", json);
}

int HttpClient::remove(const std::vector<std::string>& paths, const std::vector<std::string>& versions,
                       const std::string& userId) {
    // When buildPathList yields no text, nothing is sent and ERR_NOT_SENT is returned, so no
    // request ever carries an empty list.
    const std::string list = buildPathList(paths, versions);
    if (list.empty()) return ERR_NOT_SENT;
    return callNoResult("remove", "{\"method\":\"remove\",\"params\":{\"pathList\":" + list + ",\"userId\":\"" +
                                      v(userId) + "\"}" + tokenTail(token));
}

int HttpClient::move(const std::vector<std::string>& paths, const std::vector<std::string>& versions,
                     const std::string& userId, const std::string& destUserId, const std::string& destPath) {
    const std::string list = buildPathList(paths, versions);
    if (list.empty()) return ERR_NOT_SENT;
    // The list from buildPathList is inserted as is, since it is not passed through v here. The
    // destPath key is written without quotes.
    return callNoResult("move", "{\"method\":\"move\",\"params\":{\"srcPathList\":" + list + ",\"userId\":\"" +
                                    v(userId) + "\",\"destUserId\":\"" + v(destUserId) + "\", destPath:\"" +
                                    v(destPath) + "\"}" + tokenTail(token));
}

// ---- linked folders ---------------------------------------------------------

int HttpClient::addLink(const std::string& path, const std::string& localPath, const std::string& clientId,
                        const std::string& userId, std::string& linkId) {
    const std::string json = "{\"method\":\"addLink\",\"params\":{\"path\":\"" + v(path) + "\",\"localPath\":\"" +
                             v(localPath) + "\",\"clientId\":\"" + v(clientId) + "\",\"userId\":\"" + v(userId) +
                             "\"}" + tokenTail(token);
    // The new link id is the reply's "result" text. If there is none, linkId keeps its old value
    // and 0 is still returned.
    return callForResultText("addLink", json, linkId);
}

int HttpClient::clientQuitLink(const std::string& linkId) {
    // Only the link id and the token are sent.
    return callNoResult("clientQuitLink", "{\"method\":\"clientQuitLink\",\"params\":{\"linkId\":\"" + v(linkId) +
                                              "\"}" + tokenTail(token));
}

int HttpClient::modifyLinkPath(const std::string& oldPath, const std::string& oldLocalPath, const std::string& newPath,
                               const std::string& newLocalPath, const std::string& clientId,
                               const std::string& userId) {
    // Old and new server and local paths are sent together with the client and user ids.
    const std::string json = "{\"method\":\"modifyLinkPath\",\"params\":{\"oldPath\":\"" + v(oldPath) +
                             "\",\"oldLocalPath\":\"" + v(oldLocalPath) + "\",\"newPath\":\"" + v(newPath) +
                             "\",\"newLocalPath\":\"" + v(newLocalPath) + "\",\"clientId\":\"" + v(clientId) +
                             "\",\"userId\":\"" + v(userId) + "\"}" + tokenTail(token);
    return callNoResult("modifyLinkPath", json);
}

int HttpClient::delLinkPath(const std::string& path, const std::string& localPath, const std::string& clientId,
                            const std::string& userId) {
    // The local path goes out under the key "locPath", not "localPath" as in addLink.
    const std::string json = "{\"method\":\"delLinkPath\",\"params\":{\"path\":\"" + v(path) + "\",\"locPath\":\"" +
                             v(localPath) + "\",\"clientId\":\"" + v(clientId) + "\",\"userId\":\"" + v(userId) +
                             "\"}" + tokenTail(token);
    return callNoResult("delLinkPath", json);
}

// ---- messages ---------------------------------------------------------------

namespace {
std::string inboxText(const std::string& token) {
    // The same fixed query is used by inbox and inboxTotal: page 0, pageCount 0, empty search and
    // state 0. No caller value enters it except the token.
    return "{\"method\":\"inbox\",\"params\":{\"page\":0,\"pageCount\":0,\"searchValue\":\"\",\"state\":0}" +
           tokenTail(token);
}
}  // namespace

int HttpClient::getMessageInfoInbox(const std::string& messageId, MessageInfo& info) {
    const std::string json =
        "{\"method\":\"getMessageInfoInbox\",\"params\":{\"messageId\":\"" + v(messageId) + "\"}" + tokenTail(token);
    JsonTree tree;
    const int code = call("getMessageInfoInbox", json, tree);
    if (code != 0) return code;
    // The whole record is replaced by what readMessageInfo builds from the reply tree.
    info = readMessageInfo(tree.get());
    return 0;
}

int HttpClient::inbox(MessageInfoList& messages) {
    JsonTree tree;
    const int code = call("inbox", inboxText(token), tree);
    if (code != 0) return code;
    // "result" is an object read by position: its first member (a count) is
    // not used, the value of its second member is the array of messages.
    const JsonNode* result = valueOf(JsonReader::findLabel(tree.get(), "result"));
    int outcome = ERR_BAD_REPLY;
    // These checks make sure "result" has at least two members before the second one is read, so a
    // shorter object yields ERR_BAD_REPLY rather than a null dereference.
    if (result && result->type() == kJsonObject && result->child() && result->child()->next()) {
        // The second member is a label; its child is the value that must be an array.
        const JsonNode* array = valueOf(result->child()->next());
        if (array && array->type() == kJsonArray) {
            readMessageInfoList(array, messages);
            outcome = 0;
        }
    }
    return outcome;
}

int HttpClient::inboxTotal(int& total) {
    JsonTree tree;
    const int code = call("inbox", inboxText(token), tree);
    if (code != 0) return code;
    // The total is read by readTotal from the whole reply; a success reply always returns 0 here.
    readTotal(tree.get(), total);
    return 0;
}

// The page number is dropped, so every page request repeats the single fixed inbox query.
int HttpClient::inboxPage(MessageInfoList& messages, int /*page: not sent*/) { return inbox(messages); }

// ---- shares -------------------------------------------------------------------

int HttpClient::getOtherSharedList(std::vector<ShareInfo>& shares) {
    // Shares that others made visible to this user are read into the caller's vector by
    // readShareInfoList.
    return callList("getOtherSharedList", "{\"method\":\"getOtherSharedList\",\"params\":{}" + tokenTail(token),
                    [&](const JsonNode* array) { readShareInfoList(array, shares); });
}

int HttpClient::getMySharedList(std::vector<ShareInfo>& shares) {
    // The same reader handles the user's own shares; only the method name differs.
    return callList("getMySharedList", "{\"method\":\"getMySharedList\",\"params\":{}" + tokenTail(token),
                    [&](const JsonNode* array) { readShareInfoList(array, shares); });
}

// ---- group spaces -------------------------------------------------------------

int HttpClient::findshareGroupByUser(ShareGroupInfoList& groups) {
    // This request has no "params" member at all; the token follows the method directly.
    return callList("findshareGroupByUser", "{\"method\":\"findshareGroupByUser\",\"token\":\"" + v(token) + "\"}",
                    [&](const JsonNode* array) { readShareGroupInfoList(array, groups); });
}

int HttpClient::groupPreprocess(const std::string& path, std::uint64_t size, int operationState,
                                const std::string& groupId, std::int64_t& serverHeld) {
    // This uses the same "preprocess" method as preprocess, but with no version and a groupId in
    // place of userId. The path is still between apostrophes.
    const std::string json = "{\"method\":\"preprocess\",\"params\":{\"filePath\":{\"path\":'" + v(path) +
                             "'},\"size\":" + UInt64ToWString(size) +
                             ",\"operationState\":" + Int32ToWString(operationState) + ",\"groupId\":\"" + v(groupId) +
                             "\"}" + tokenTail(token);
    JsonTree tree;
    const int code = call("preprocess", json, tree);
    if (code != 0) return code;
    // As in preprocess, a success without a whole-number "result" becomes ERR_BAD_REPLY.
    const bool ok = resultInt64(tree.get(), serverHeld);
    return ok ? 0 : ERR_BAD_REPLY;
}

int HttpClient::groupMakeDir(const std::string& path, const std::string& groupId, FileNode& node) {
    const std::string json = "{\"method\":\"makeDir\",\"params\":{\"path\":\"" + v(path) + "\",\"groupId\":\"" +
                             v(groupId) + "\"}" + tokenTail(token);
    JsonTree tree;
    const int code = call("makeDir", json, tree);
    if (code != 0) return code;
    const JsonNode* value = valueOf(JsonReader::findLabel(tree.get(), "result"));
    // The node is filled only when "result" is an object. Any other success leaves it untouched
    // and still returns 0.
    if (value && value->type() == kJsonObject) readFileNode(value, node, true);
    return 0;
}

int HttpClient::groupRemove(const std::string& path, const std::string& version, const std::string& ownerId,
                            const std::string& groupId) {
    // Unlike removeToRecycleBin, the path and version here sit between quotes, and each list entry
    // carries an ownerId.
    const std::string json = "{\"method\":\"remove\",\"params\":{\"pathList\":[{\"path\":\"" + v(path) +
                             "\",\"version\":\"" + v(version) + "\",\"ownerId\":\"" + v(ownerId) +
                             "\"}],\"groupId\":\"" + v(groupId) + "\"}" + tokenTail(token);
    return callNoResult("remove", json);
}

int HttpClient::copy2PrivateSpace(const std::string& path, const std::string& ownerId, const std::string& version,
                                  const std::string& destPath, const std::string& groupId) {
    // One group entry is copied into the user's private folder destPath.
    const std::string json = "{\"method\":\"copy2PrivateSpace\",\"params\":{\"pathList\":[{\"path\":\"" + v(path) +
                             "\",\"ownerId\":\"" + v(ownerId) + "\",\"version\":\"" + v(version) +
                             "\"}],\"destPath\":\"" + v(destPath) + "\",\"groupId\":\"" + v(groupId) + "\"}" +
                             tokenTail(token);
    return callNoResult("copy2PrivateSpace", json);
}

int HttpClient::groupMoveFile(const std::string& srcPath, const std::string& destPath, const std::string& groupId) {
    // The ownerId is always sent empty, and source and destination are plain strings with no
    // version.
    const std::string json = "{\"method\":\"moveFile\",\"params\":{\"srcFilePath\":\"" + v(srcPath) +
                             "\",\"destFilePath\":\"" + v(destPath) + "\",\"ownerId\":\"\",\"groupId\":\"" +
                             v(groupId) + "\"}" + tokenTail(token);
    return callNoResult("moveFile", json);
}

int HttpClient::groupListDir(const std::string& path, const std::string& groupId, FileNodeList& nodes) {
    // The group listing uses the "listDir" method with a groupId in place of userId, and its array
    // is read with the same reader as listDir.
    const std::string json = "{\"method\":\"listDir\",\"params\":{\"path\":\"" + v(path) + "\",\"groupId\":\"" +
                             v(groupId) + "\"}" + tokenTail(token);
    return callList("listDir", json, [&](const JsonNode* array) { readFileNodeList(array, nodes, true); });
}
