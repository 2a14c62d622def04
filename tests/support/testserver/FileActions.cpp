/*
 * Dispatches the JSON methods of "/file.action" by name to operations that read and change space
 * stores, links and published records, then turns each Outcome into a reply. handle() runs the
 * chosen operation while holding the core state mutex and replies only after releasing it. An
 * operation that finds a protocol violation records it in the context and returns the
 * malformed-request code, which handle() answers with the recorded text. Most operations resolve
 * the space with spaceFor(), where a given userId can select another user's space, and its last
 * argument asks for write access. Link ids and publish codes come from process-wide atomic
 * counters.
 */
#include "support/testserver/FileActions.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include "support/testserver/JsonWriter.h"
#include "support/testserver/ReplyText.h"
#include "support/testserver/ServerCodes.h"

namespace tavlo::test {

namespace {

using Outcome = FileActions::Outcome;

// The result stays empty because handle() sends the result only on success.
Outcome failed(int code, std::string message) { return Outcome{code, "", std::move(message)}; }

// A violation found while handling: answered with 99999 and recorded.
Outcome violation(RequestContext& context, const std::string& what) {
    // handle() answers this code with the recorded violation text, not with the message built
    // here.
    context.noteViolation(what);
    return failed(codes::kMalformedRequest, "test server: " + what);
}

// A null owner gives an empty ItemOwner; the user id is written in decimal.
ItemOwner ownerOf(const UserEntry* owner) {
    if (!owner) return {};
    return {owner->account.userName, std::to_string(owner->account.userId)};
}

// Linear scan of the owner's links; the first link whose path equals the item's path is used, and
// null is returned when there is none or no owner.
const LinkRecord* linkAt(const UserEntry* owner, const std::string& path) {
    if (!owner) return nullptr;
    for (const auto& [id, link] : owner->links)
        if (link.path == path) return &link;
    return nullptr;
}

std::string fileNodeText(RequestContext& context, const SpaceEntry& item, const UserEntry* owner) {
    JsonWriter out(context.core.escapeSlashes);
    WriteFileNode(out, item, ownerOf(owner), linkAt(owner, item.path));
    return out.text();
}

// Shared by all requests; ids start at 1 and only grow for the life of the process, giving "L1",
// "L2" and so on.
std::atomic<unsigned> nextLinkId{1};
std::atomic<unsigned> nextPublishCode{1};

}  // namespace

void FileActions::handle(RequestContext& context) {
    using Operation = std::function<Outcome(RequestContext&)>;
    // Built once on first use. Both removal methods share removeList, and both listing methods
    // share listing() with a different recursion flag.
    static const std::map<std::string, Operation> operations = {
        {"heartbeat", heartbeat},
        {"listAllDir", [](RequestContext& c) { return listing(c, true); }},
        {"listDir", [](RequestContext& c) { return listing(c, false); }},
        {"listDirOnlyDir", folderTree},
        {"getFileDigest", digest},
        {"makeDir", makeDir},
        {"removeToRecycleBin", removeList},
        {"remove", removeList},
        {"copy", copy},
        {"moveFile", moveFile},
        {"move", moveList},
        {"getFileProperties", properties},
        {"getHistoryVersion", historyVersions},
        {"reductionVersion", restoreVersion},
        {"modifyUsrVersionMaxNum", versionMaxNum},
        {"addLink", addLink},
        {"clientQuitLink", quitLink},
        {"modifyLinkPath", modifyLink},
        {"delLinkPath", deleteLink},
        {"getPublishFileList", publishedList},
        {"publish", publish},
        {"getPublishInfo", publishInfo},
    };
    auto it = operations.find(context.record.jsonMethod);
    // An unknown method is a violation and is answered without taking the lock.
    if (it == operations.end()) return context.replyViolation("no handler for " + context.record.jsonMethod);
    Outcome outcome;
    {
        // The lock covers only the operation itself, so no reply is sent while the state mutex is
        // held.
        std::lock_guard<std::mutex> lock(context.core.mutex());
        outcome = it->second(context);
    }
    if (outcome.code == codes::kMalformedRequest) return context.replyViolation(context.record.violation);
    if (outcome.code != codes::kOk) return context.replyError(outcome.code, outcome.message);
    context.replyOk(outcome.result);
}

// The change counter of the caller's own space, after taking in changes
// made on disk meanwhile.
Outcome FileActions::heartbeat(RequestContext& context) {
    SpaceStore& space = *context.user->space;
    // Reconciling first lets changes made on disk since the last request count in the returned
    // counter.
    space.reconcile();
    return Outcome{codes::kOk, std::to_string(space.changeCount()), ""};
}

Outcome FileActions::listing(RequestContext& context, bool recursive) {
    const std::string path = context.text("path");
    // The last argument false asks only for read access, so read-only access to another user's
    // space is enough.
    auto access = context.core.spaceFor(*context.user, context.text("userId"), path, false);
    if (!access.space) return failed(access.code, "no access to " + path);
    // Reconciled before the lookup so that folders and files created on disk are found and listed.
    access.space->reconcile();
    auto folder = access.space->entry(path);
    // A missing path and a path naming a file are both answered as not found.
    if (!folder || !folder->folder) return failed(codes::kNotFound, "no folder " + path);
    JsonWriter out(context.core.escapeSlashes);
    out.beginArray();
    for (const auto& item : access.space->list(path, recursive))
        WriteFileNode(out, item, ownerOf(access.owner), linkAt(access.owner, item.path));
    out.endArray();
    return Outcome{codes::kOk, out.text(), ""};
}

Outcome FileActions::folderTree(RequestContext& context) {
    // This works only on the caller's own space; a userId parameter is treated as a violation
    // rather than ignored.
    if (!context.text("userId").empty()) return violation(context, "listDirOnlyDir with a userId");
    const std::string path = context.text("path");
    SpaceStore& space = *context.user->space;
    auto folder = space.entry(path);
    if (!folder || !folder->folder) return failed(codes::kNotFound, "no folder " + path);
    JsonWriter out(context.core.escapeSlashes);
    out.beginArray();
    // A one-level listing, of which only the subfolders are written.
    for (const auto& item : space.list(path, false))
        if (item.folder) WriteTreeNode(out, item);
    out.endArray();
    return Outcome{codes::kOk, out.text(), ""};
}

Outcome FileActions::digest(RequestContext& context) {
    const std::string path = context.text("path");
    auto access = context.core.spaceFor(*context.user, context.text("userId"), path, false);
    if (!access.space) return failed(access.code, "no access to " + path);
    auto item = access.space->entry(path);
    if (!item || item->folder) return failed(codes::kNotFound, "no file " + path);
    // The fingerprint goes out as a quoted JSON string.
    return Outcome{codes::kOk, JsonWriter::quote(access.space->fingerprint(path)), ""};
}

Outcome FileActions::makeDir(RequestContext& context) {
    const std::string path = context.text("path");
    auto access = context.core.spaceFor(*context.user, context.text("userId"), path, true);
    if (!access.space) return failed(access.code, "no write access to " + path);
    int code = access.space->makeDir(path);
    // A default Outcome answers with the result null.
    return code == codes::kOk ? Outcome{} : failed(code, "cannot make folder " + path);
}

// removeToRecycleBin and remove: every listed item; the first failure is
// answered after trying all.
Outcome FileActions::removeList(RequestContext& context) {
    const JsonValue* list = context.param("pathList");
    int first = codes::kOk;
    for (const auto& item : list->items()) {
        const std::string path = item.find("path")->text();
        auto access = context.core.spaceFor(*context.user, context.text("userId"), path, true);
        if (access.space) {
            const JsonValue* version = item.find("version");
            // The removal is noted with the item's version, or an empty one, and the request's
            // sequence number before the item is removed; this is skipped when the space cannot be
            // resolved.
            access.space->noteRemoval(path, version ? version->text() : std::string(), context.record.seq);
        }
        // Without access, the access code counts as this item's failure; the loop still goes on to
        // the next item.
        int code = access.space ? access.space->remove(path) : access.code;
        // Only the first failure is kept; an item that succeeds after it does not clear it.
        if (first == codes::kOk) first = code;
    }
    return first == codes::kOk ? Outcome{} : failed(first, "cannot remove");
}

// The destination comes as a folder ending in "/" and a name.
Outcome FileActions::copy(RequestContext& context) {
    const std::string folder = context.text("destPath");
    const std::string name = context.text("destFileName");
    // The folder must already end in "/" because it is concatenated directly: "/a/" with "b.txt"
    // gives "/a/b.txt". A name holding a slash is rejected.
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
        return violation(context, "copy destination \"" + folder + "\" + \"" + name + "\" is not a path");
    const std::string destination = folder + name;
    if (!MethodCatalog::isServerPath(destination))
        return violation(context, "copy destination \"" + destination + "\" is not a server path");
    auto target = context.core.spaceFor(*context.user, context.text("destUserId"), destination, true);
    if (!target.space) return failed(target.code, "no write access to " + destination);
    for (const auto& item : context.param("srcPathList")->items()) {
        const std::string source = item.find("path")->text();
        auto from = context.core.spaceFor(*context.user, context.text("userId"), source, false);
        if (!from.space) return failed(from.code, "no access to " + source);
        // A copy names no version of its destination: a file that stands
        // there is replaced without a condition, as by an upload on no basis.
        const auto copied = from.space->entry(source);
        const auto replaced = target.space->entry(destination);
        // The replacement is noted only when a file is copied onto an existing file; folders on
        // either side skip it.
        if (copied && !copied->folder && replaced && !replaced->folder)
            target.space->noteReplacement(destination, std::string(), context.record.seq);
        // Every source goes to the same destination; the loop stops at the first failure, and
        // earlier copies stay in place.
        int code = from.space->copyTo(source, *target.space, destination);
        if (code != codes::kOk) return failed(code, "cannot copy " + source);
    }
    return Outcome{};
}

Outcome FileActions::moveFile(RequestContext& context) {
    const std::string source = context.text("srcFilePath.path");
    const std::string destination = context.text("destFilePath");
    auto access = context.core.spaceFor(*context.user, context.text("userId"), source, true);
    if (!access.space) return failed(access.code, "no write access to " + source);
    auto target = context.core.spaceFor(*context.user, context.text("userId"), destination, true);
    // When both paths resolve to the same space, the move goes ahead; otherwise this decides which
    // error to give.
    if (target.space != access.space) {
        // A destination the caller cannot even see through the source's
        // space (outside the share the source lies in) is another space: a
        // file is never moved between spaces.
        const bool seen = context.core.spaceFor(*context.user, context.text("userId"), destination, false).space;
        // The destination is not visible even for reading, so it counts as a different space; a
        // visible but unwritable destination gets the refusal below instead.
        if (!seen) return failed(codes::kCrossSpaceMove, "cannot move across spaces to " + destination);
        return failed(codes::kRefused, "no write access to " + destination);
    }
    int code = access.space->move(source, destination);
    return code == codes::kOk ? Outcome{} : failed(code, "cannot move " + source);
}

// Batch move: every listed item into the destination folder, keeping its
// name; across spaces as copy and remove.
Outcome FileActions::moveList(RequestContext& context) {
    const std::string folder = context.text("destPath");
    for (const auto& item : context.param("srcPathList")->items()) {
        const std::string source = item.find("path")->text();
        // The destination keeps the source's name: the source "/a/b.txt" with destPath "/dst"
        // yields the join of "/dst" and "b.txt".
        const std::string destination = JoinServerPath(folder, NameOf(source));
        auto from = context.core.spaceFor(*context.user, context.text("userId"), source, true);
        auto to = context.core.spaceFor(*context.user, context.text("destUserId"), destination, true);
        // Missing write access on either side refuses the whole request at this item; items
        // already moved stay moved.
        if (!from.space || !to.space) return failed(codes::kRefused, "no write access for " + source);
        int code = from.space == to.space ? from.space->move(source, destination)
                                          : from.space->copyTo(source, *to.space, destination);
        // Across spaces the source is removed only after its copy succeeded.
        if (code == codes::kOk && from.space != to.space) code = from.space->remove(source);
        // Stops at the first failing item; earlier items stay where they were moved.
        if (code != codes::kOk) return failed(code, "cannot move " + source);
    }
    return Outcome{};
}

Outcome FileActions::properties(RequestContext& context) {
    const std::string path = context.text("filePath");
    auto access = context.core.spaceFor(*context.user, context.text("userId"), path, false);
    if (!access.space) return failed(access.code, "no access to " + path);
    // Reconciled so that an item changed on disk reports its current attributes.
    access.space->reconcile();
    auto item = access.space->entry(path);
    if (!item) return failed(codes::kNotFound, "no item " + path);
    return Outcome{codes::kOk, fileNodeText(context, *item, access.owner), ""};
}

// The current version first, then the kept earlier ones, newest first.
Outcome FileActions::historyVersions(RequestContext& context) {
    const std::string path = context.text("filePath");
    SpaceStore& space = *context.user->space;
    auto item = space.entry(path);
    if (!item || item->folder) return failed(codes::kNotFound, "no file " + path);
    // Every version, current and earlier, is reported with the caller's own user name as its
    // creator.
    const std::string& creator = context.user->account.userName;
    JsonWriter out(context.core.escapeSlashes);
    out.beginArray();
    WriteHistoryVersion(out, path, item->version, item->mtime, item->size, creator);
    for (const auto& old : space.history(path)) WriteHistoryVersion(out, path, old.number, old.time, old.size, creator);
    out.endArray();
    return Outcome{codes::kOk, out.text(), ""};
}

Outcome FileActions::restoreVersion(RequestContext& context) {
    const std::string path = context.text("filePath");
    SpaceStore& space = *context.user->space;
    if (!space.entry(path)) return failed(codes::kNotFound, "no file " + path);
    // restore() returns the version string that results, or an empty string when the requested
    // number is unknown.
    std::string version = space.restore(path, context.text("versionNumber"));
    if (version.empty()) return failed(codes::kNoSuchVersion, "no version " + context.text("versionNumber"));
    return Outcome{codes::kOk, JsonWriter::quote(version), ""};
}

Outcome FileActions::versionMaxNum(RequestContext& context) {
    // An empty optional means the parameter is not an unsigned number, which is a violation.
    auto count = context.param("versionMaxNum")->asUInt64();
    if (!count) return violation(context, "versionMaxNum is not a count");
    // Clamped before narrowing to int: 250000 becomes 100000. The value goes both to the account
    // and to the store that trims history.
    int kept = static_cast<int>(std::min<std::uint64_t>(*count, 100000));
    context.user->account.versionMaxNum = kept;
    context.user->space->setMaxVersions(kept);
    return Outcome{};
}

Outcome FileActions::addLink(RequestContext& context) {
    // The id is "L" followed by the shared counter, so links never share an id within a process.
    LinkRecord link{"L" + std::to_string(nextLinkId++), context.text("path"), context.text("localPath"),
                    context.text("clientId")};
    context.user->links[link.linkId] = link;
    return Outcome{codes::kOk, JsonWriter::quote(link.linkId), ""};
}

Outcome FileActions::quitLink(RequestContext& context) {
    // erase() returns how many links were removed, so an unknown id is answered as not found.
    return context.user->links.erase(context.text("linkId")) ? Outcome{} : failed(codes::kNotFound, "no such link");
}

Outcome FileActions::modifyLink(RequestContext& context) {
    // Only the first link at oldPath in map order is changed; any other link at the same path
    // keeps its old values.
    for (auto& [id, link] : context.user->links) {
        if (link.path != context.text("oldPath")) continue;
        link.path = context.text("newPath");
        link.localPath = context.text("newLocalPath");
        return Outcome{};
    }
    return failed(codes::kNotFound, "no link at " + context.text("oldPath"));
}

Outcome FileActions::deleteLink(RequestContext& context) {
    auto& links = context.user->links;
    auto before = links.size();
    // Every link at the path is removed; not found is answered only when none was.
    std::erase_if(links, [&](const auto& entry) { return entry.second.path == context.text("path"); });
    return links.size() < before ? Outcome{} : failed(codes::kNotFound, "no link at " + context.text("path"));
}

Outcome FileActions::publishedList(RequestContext& context) {
    JsonWriter out(context.core.escapeSlashes);
    out.beginArray();
    // A published path whose item no longer exists is left out of the list without an error.
    for (const auto& [path, record] : context.user->published)
        if (auto item = context.user->space->entry(path))
            WriteFileNode(out, *item, ownerOf(context.user), linkAt(context.user, path));
    out.endArray();
    return Outcome{codes::kOk, out.text(), ""};
}

Outcome FileActions::publish(RequestContext& context) {
    const std::string path = context.text("filePath.path");
    if (!context.user->space->entry(path)) return failed(codes::kNotFound, "no item " + path);
    PublishRecord record{path, context.text("publishRemark"), context.text("type"),
                         "P" + std::to_string(nextPublishCode++)};
    context.user->published[path] = record;
    return Outcome{codes::kOk, JsonWriter::quote(record.code), ""};
}

Outcome FileActions::publishInfo(RequestContext& context) {
    const std::string path = context.text("filePath.path");
    auto item = context.user->space->entry(path);
    // Both the item and a publish record must exist.
    if (!item || !context.user->published.count(path)) return failed(codes::kNotFound, "not published: " + path);
    return Outcome{codes::kOk, fileNodeText(context, *item, context.user), ""};
}

}  // namespace tavlo::test
