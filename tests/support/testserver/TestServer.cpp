/*
 * Implements TestServer as a thin layer over a ServerCore, which holds accounts, spaces, shares,
 * groups, the fault plan and the request log, and an HttpListener whose callback builds a
 * RequestRouter over that core for each connection. The arranging and inspecting calls take the
 * core's mutex around every access to accounts, spaces, shares and groups, and most resolve a
 * user's space through spaceOf, so an unknown user or a bad path yields false or an empty value.
 * Fault calls fill in a FaultPlan::Fault and add it to the core's plan; record calls read the
 * core's log. start restarts the fault plan before listening, and stop shuts the plan down before
 * stopping the listener.
 */
#include "support/testserver/TestServer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "support/testserver/HttpListener.h"
#include "support/testserver/MethodCatalog.h"
#include "support/testserver/RequestRouter.h"
#include "support/testserver/ServerCore.h"
#include "support/testserver/TimeText.h"

namespace tavlo::test {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Fields other than kind, method and remaining keep their defaults; with the default count of 1, a
// fault is used by one matching request.
FaultPlan::Fault fault(FaultPlan::Kind kind, const std::string& method, int count = 1) {
    FaultPlan::Fault made;
    made.kind = kind;
    made.method = method;
    made.remaining = count;
    return made;
}

}  // namespace

// The folder error is ignored. listener_ is declared after core_, so it is destroyed first and the
// raw core pointer captured by the callback stays valid for as long as the listener exists.
TestServer::TestServer(std::string root, std::string basePath) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    core_ = std::make_unique<ServerCore>(std::move(root), std::move(basePath));
    listener_ = std::make_unique<HttpListener>(
        [core = core_.get()](HttpConnection& connection) { RequestRouter(*core).serve(connection); });
}

// Stopping here releases held requests and joins connection threads before the members go away.
TestServer::~TestServer() { stop(); }

bool TestServer::addUser(const TestAccount& account) {
    Lock lock(core_->mutex());
    return core_->accounts().add(account);
}

TestAccount TestServer::account(const std::string& userName) const {
    Lock lock(core_->mutex());
    const UserEntry* user = core_->accounts().byName(userName);
    // An unknown name yields a default account, whose name is empty.
    return user ? user->account : TestAccount();
}

void TestServer::useHttps(const std::string& certFile, const std::string& keyFile) {
    std::string error;
    // The error text from useTls is dropped, so a bad certificate or key is not reported by this
    // call.
    listener_->useTls(certFile, keyFile, error);
}

bool TestServer::start(std::uint16_t port) {
    // The fault plan is restarted on every attempt, including each retry of the timed overload.
    core_->faults().restart();
    std::string error;
    return listener_->start("127.0.0.1", port, error);
}

bool TestServer::start(std::uint16_t port, std::chrono::milliseconds waitForPort) {
    // At least one attempt is made even with a zero wait. For example, a 1000 ms wait tries about
    // every 200 ms, so there are roughly six attempts before false.
    const auto deadline = std::chrono::steady_clock::now() + waitForPort;
    for (;;) {
        if (start(port)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void TestServer::stop() {
    if (!listener_) return;
    core_->faults().shutdown();
    listener_->stop();
}

bool TestServer::running() const { return listener_->running(); }

std::uint16_t TestServer::port() const { return listener_->port(); }

std::string TestServer::hostPort() const {
    // 443 is the default HTTPS port, so it is left out there; every other case carries the port.
    if (listener_->secure() && port() == 443) return "127.0.0.1";
    return "127.0.0.1:" + std::to_string(port());
}

std::string TestServer::baseUrl() const {
    return std::string(listener_->secure() ? "https://" : "http://") + hostPort() + core_->basePath();
}

std::string TestServer::endpointUrl(const std::string& endpoint) const { return baseUrl() + endpoint; }

// --- arranging ---------------------------------------------------------------

namespace {

// Null when the path is not a server path or the user is unknown; callers turn null into false or
// an empty result.
SpaceStore* spaceOf(ServerCore& core, const std::string& user, const std::string& path) {
    if (!MethodCatalog::isServerPath(path)) return nullptr;
    UserEntry* entry = core.accounts().byName(user);
    return entry ? entry->space.get() : nullptr;
}

}  // namespace

std::string TestServer::putFile(const std::string& user, const std::string& serverPath, const std::string& bytes) {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, serverPath);
    return space ? space->writeFile(serverPath, bytes) : std::string();
}

bool TestServer::makeFolder(const std::string& user, const std::string& serverPath) {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, serverPath);
    // makeDir, remove, move and copyTo report success as 0.
    return space && space->makeDir(serverPath) == 0;
}

bool TestServer::removeItem(const std::string& user, const std::string& serverPath) {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, serverPath);
    return space && space->remove(serverPath) == 0;
}

bool TestServer::removeItemTaking(const std::string& user, const std::string& serverPath,
                                  std::vector<std::string>& taken) {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, serverPath);
    if (space == nullptr) return false;
    // The server path is appended as text to the space's folder on disk.
    const std::filesystem::path at(space->folder() + serverPath);
    auto take = [&](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        taken.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::error_code error;
    // A single file is read directly; otherwise each regular file under the folder is read
    // recursively. The first iteration error ends the walk, leaving `taken` partial, but the
    // removal still runs.
    if (std::filesystem::is_regular_file(at, error)) {
        take(at);
    } else {
        for (std::filesystem::recursive_directory_iterator it(at, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file(error)) take(it->path());
        }
    }
    // The bytes were gathered under the same lock as the removal, so no upload can land between
    // the reading and the removal.
    return space->remove(serverPath) == 0;
}

bool TestServer::moveItem(const std::string& user, const std::string& from, const std::string& to) {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, from);
    // Only `from` goes through spaceOf; `to` is checked separately, and both paths refer to the
    // same user's space.
    return space && MethodCatalog::isServerPath(to) && space->move(from, to) == 0;
}

bool TestServer::copyItem(const std::string& user, const std::string& from, const std::string& to) {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, from);
    // Source and destination store are the same space.
    return space && MethodCatalog::isServerPath(to) && space->copyTo(from, *space, to) == 0;
}

bool TestServer::exists(const std::string& user, const std::string& serverPath) const {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, serverPath);
    return space && space->entry(serverPath).has_value();
}

std::string TestServer::readFile(const std::string& user, const std::string& serverPath) const {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, serverPath);
    return space ? space->readFile(serverPath) : std::string();
}

std::string TestServer::currentVersion(const std::string& user, const std::string& serverPath) const {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, serverPath);
    auto item = space ? space->entry(serverPath) : std::nullopt;
    return item ? item->version : std::string();
}

std::vector<StoredVersion> TestServer::versions(const std::string& user, const std::string& serverPath) const {
    Lock lock(core_->mutex());
    std::vector<StoredVersion> found;
    SpaceStore* space = spaceOf(*core_, user, serverPath);
    auto item = space ? space->entry(serverPath) : std::nullopt;
    // Folders and missing items give an empty list.
    if (!item || item->folder) return found;
    // The current version comes first, marked true; history entries follow, marked false.
    found.push_back({item->version, item->size, LocalTimeText(item->mtime), true});
    for (const auto& old : space->history(serverPath))
        found.push_back({old.number, old.size, LocalTimeText(old.time), false});
    return found;
}

std::vector<UnseenReplacement> TestServer::unseenReplacements(const std::string& user) const {
    Lock lock(core_->mutex());
    UserEntry* entry = core_->accounts().byName(user);
    // A user entry without a space also gives an empty list.
    return entry && entry->space ? entry->space->unseenReplacements() : std::vector<UnseenReplacement>();
}

std::vector<RemovedFile> TestServer::removedFiles(const std::string& user) const {
    Lock lock(core_->mutex());
    UserEntry* entry = core_->accounts().byName(user);
    return entry && entry->space ? entry->space->removedFiles() : std::vector<RemovedFile>();
}

std::string TestServer::readVersion(const std::string& user, const std::string& serverPath,
                                    const std::string& number) const {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, serverPath);
    // An empty version number skips the lookup; an unknown version yields an empty file path, and
    // then empty content.
    std::string file = space && !number.empty() ? space->fileOfVersion(serverPath, number) : std::string();
    if (file.empty()) return {};
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TestServer::listTree(const std::string& user) const {
    Lock lock(core_->mutex());
    std::vector<std::string> paths;
    SpaceStore* space = spaceOf(*core_, user, "/");
    if (!space) return paths;
    // Reconciling first takes in files put into the folder by hand, so they appear in the list.
    space->reconcile();
    // Folders get a trailing slash; for example, folder "/docs" is listed as "/docs/".
    for (const auto& item : space->list("/", true)) paths.push_back(item.folder ? item.path + "/" : item.path);
    return paths;
}

std::string TestServer::spaceFolder(const std::string& user) const {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, "/");
    return space ? space->folder() : std::string();
}

// Unknown users give 0; the space is reconciled first, so the count includes changes made on disk
// by hand.
std::int64_t TestServer::heartbeatValue(const std::string& user) const {
    Lock lock(core_->mutex());
    SpaceStore* space = spaceOf(*core_, user, "/");
    if (!space) return 0;
    space->reconcile();
    return space->changeCount();
}

std::string TestServer::addShare(const ShareSetup& share) {
    Lock lock(core_->mutex());
    // The owner must exist and the path must be a server path; otherwise no share is made and the
    // id is empty.
    if (!core_->accounts().byName(share.owner) || !MethodCatalog::isServerPath(share.path)) return {};
    return core_->shares().add(share);
}

bool TestServer::removeShare(const std::string& shareId) {
    Lock lock(core_->mutex());
    return core_->shares().remove(shareId);
}

bool TestServer::setSharePaused(const std::string& shareId, bool paused) {
    Lock lock(core_->mutex());
    return core_->shares().setPaused(shareId, paused);
}

bool TestServer::addGroup(const GroupSetup& group) {
    Lock lock(core_->mutex());
    return core_->groups().add(group);
}

std::string TestServer::groupFolder(const std::string& groupId) const {
    Lock lock(core_->mutex());
    GroupEntry* group = core_->groups().find(groupId);
    // A found group's space is used without a null check.
    return group ? group->space->folder() : std::string();
}

std::string TestServer::pushMessage(const std::string& user, const std::string& title, const std::string& content,
                                    const std::string& senderName) {
    Lock lock(core_->mutex());
    UserEntry* entry = core_->accounts().byName(user);
    // Unknown users get an empty message id.
    return entry ? core_->accounts().pushMessage(*entry, title, content, senderName) : std::string();
}

void TestServer::clearInbox(const std::string& user) {
    Lock lock(core_->mutex());
    if (UserEntry* entry = core_->accounts().byName(user)) entry->inbox.clear();
}

std::vector<std::string> TestServer::tokensOf(const std::string& user) const {
    Lock lock(core_->mutex());
    const UserEntry* entry = core_->accounts().byName(user);
    return entry ? entry->tokens : std::vector<std::string>();
}

void TestServer::invalidateTokens(const std::string& user) {
    Lock lock(core_->mutex());
    // Tokens are dropped through the account store rather than by clearing the list here.
    if (UserEntry* entry = core_->accounts().byName(user)) core_->accounts().dropTokens(*entry);
}

void TestServer::setSystemVersion(const std::string& main, const std::string& build) {
    Lock lock(core_->mutex());
    // Both texts are set under one lock, so a reply never sees one new and one old.
    core_->systemMain = main;
    core_->systemBuild = build;
}

void TestServer::setEscapeSlashes(bool on) { core_->escapeSlashes = on; }

// --- faults ------------------------------------------------------------------

void TestServer::failNext(int count, int errorCode, const std::string& method) {
    // `count` becomes the number of matching requests that get this error code.
    auto made = fault(FaultPlan::Kind::Fail, method, count);
    made.errorCode = errorCode;
    core_->faults().add(made);
}

void TestServer::omitDownloadErrorCode(int count) {
    // The empty method filter matches any request.
    core_->faults().add(fault(FaultPlan::Kind::OmitErrorCode, "", count));
}

void TestServer::cutTransferAfter(std::uint64_t bytes, const std::string& method) {
    auto made = fault(FaultPlan::Kind::Cut, method);
    made.bytes = bytes;
    core_->faults().add(made);
}

void TestServer::holdUploadAfter(std::uint64_t bytes, const std::string& method) {
    // This is a Cut fault like cutTransferAfter; untilReleased makes it hold the connection
    // instead of closing at once.
    auto made = fault(FaultPlan::Kind::Cut, method);
    made.bytes = bytes;
    made.untilReleased = true;
    core_->faults().add(made);
}

void TestServer::stallNext(std::chrono::milliseconds duration, const std::string& method) {
    // A Stall fault waits either for `duration` or, with untilReleased, for releaseStalls.
    auto made = fault(FaultPlan::Kind::Stall, method);
    made.duration = duration;
    core_->faults().add(made);
}

void TestServer::stallNextUntilReleased(const std::string& method) {
    auto made = fault(FaultPlan::Kind::Stall, method);
    made.untilReleased = true;
    core_->faults().add(made);
}

void TestServer::releaseStalls() { core_->faults().releaseStalls(); }

bool TestServer::waitUntilStalled(std::chrono::milliseconds timeout, int count) {
    return core_->faults().waitUntilStalled(timeout, count);
}

void TestServer::dropNext(const std::string& method) { core_->faults().add(fault(FaultPlan::Kind::Drop, method)); }

void TestServer::dropEvery(const std::string& method) {
    // The largest int as the remaining count keeps this fault active until clearFaults.
    core_->faults().add(fault(FaultPlan::Kind::Drop, method, std::numeric_limits<int>::max()));
}

void TestServer::replyRawNext(const RawReply& reply, const std::string& method) {
    auto made = fault(FaultPlan::Kind::Raw, method);
    made.raw = reply;
    core_->faults().add(made);
}

void TestServer::dropAfterWorkNext(const std::string& method) {
    auto made = fault(FaultPlan::Kind::AfterWork, method);
    // AfterWork faults let the request's work finish; the Spoil value chooses what happens to the
    // reply.
    made.afterWork = FaultPlan::Spoil::Drop;
    core_->faults().add(made);
}

void TestServer::cutReplyAfterWorkNext(const std::string& method) {
    auto made = fault(FaultPlan::Kind::AfterWork, method);
    made.afterWork = FaultPlan::Spoil::Cut;
    core_->faults().add(made);
}

void TestServer::unreadableReplyAfterWorkNext(const std::string& method) {
    auto made = fault(FaultPlan::Kind::AfterWork, method);
    made.afterWork = FaultPlan::Spoil::Unreadable;
    core_->faults().add(made);
}

void TestServer::clearFaults() { core_->faults().clear(); }

// --- records -----------------------------------------------------------------

std::vector<RequestRecord> TestServer::requests() const { return core_->log().all(); }

// Filtering by method is done by the log.
std::vector<RequestRecord> TestServer::requests(const std::string& method) const { return core_->log().of(method); }

std::vector<Violation> TestServer::violations() const { return core_->log().violations(); }

std::string TestServer::describeViolations() const {
    std::string text;
    // Each violation becomes two lines, e.g. "#3 /file.action uploadFile: <what>" followed by an
    // indented "jsonParams: <text>"; the JSON method is shown, or the header method when it is
    // empty.
    for (const auto& violation : violations())
        text += "#" + std::to_string(violation.seq) + " " + violation.endpoint + " " +
                (violation.jsonMethod.empty() ? violation.headerMethod : violation.jsonMethod) + ": " + violation.what +
                "\n    jsonParams: " + violation.jsonParams + "\n";
    return text;
}

std::vector<UploadRate> TestServer::uploadRates() const {
    std::vector<UploadRate> rates;
    // Only records with request body bytes count, in log order.
    for (const auto& record : core_->log().all())
        if (record.bodyBytes > 0)
            rates.push_back({record.seq, record.jsonMethod, record.bodyBytes, record.bodySeconds});
    return rates;
}

void TestServer::clearRequests() { core_->log().clear(); }

bool TestServer::waitForRequests(const std::string& method, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
    // The wait itself, including the empty-method case, is done by the log.
    return core_->log().waitFor(method, count, timeout);
}

}  // namespace tavlo::test
