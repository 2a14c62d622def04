/*
 * Serves the group-space methods: a handler is picked by the JSON method name, and for
 * uploadFile4w also by the header method. The group space is resolved from groupId under the core
 * mutex. Listing and file operations run wholly under that lock, while transfers hold it only to
 * find the space or open the file and then stream through TransferActions without it. Replies are
 * sent only after the lock is released.
 */
#include "support/testserver/GroupActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/testserver/JsonWriter.h"
#include "support/testserver/ReplyText.h"
#include "support/testserver/ServerCodes.h"
#include "support/testserver/TransferActions.h"

namespace tavlo::test {

namespace {

// Lengths the client writes as unsigned 64-bit from an int: "-1" stands for
// 0 in the block upload, and a wrapped -1 for "unknown".
std::uint64_t lengthOf(const JsonValue* value) {
    // A missing parameter reads as 0.
    if (!value) return 0;
    // The text "-1" reads as 0.
    if (value->text() == "-1") return 0;
    // A value that does not parse as an unsigned number also reads as 0.
    return value->asUInt64().value_or(0);
}

}  // namespace

void GroupActions::handle(RequestContext& context) {
    const std::string& method = context.record.jsonMethod;
    if (method == "findshareGroupByUser") groups(context);
    else if (method == "preprocess") preprocess(context);
    else if (method == "openFile4w") blockRead(context);
    else if (method == "uploadFile4w" && context.method->headerMethod == "uploadFile4w") blockUpload(context);
    else if (method == "uploadFile4w") wholeUpload(context);
    else if (method == "downloadFile") download(context);
    else operation(context);
}

// Callers must hold the core mutex; each caller in this file takes it around this call.
SpaceStore* GroupActions::space(RequestContext& context) {
    auto access = context.core.groupSpaceFor(*context.user, context.text("groupId"));
    return access.space;
}

void GroupActions::groups(RequestContext& context) {
    // Built without the escapeSlashes setting that the other writers in this file pass.
    JsonWriter out;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        out.beginArray();
        for (const GroupEntry* group : context.core.groups().of(context.user->account.userName))
            out.beginObject()
                .field("name", group->spec.name)
                .field("shareGroupId", group->spec.groupId)
                .field("createdDate", "")
                .field("groupSerialNum", group->spec.serialNum)
                .field("admin", group->spec.admin)
                .endObject();
        out.endArray();
    }
    context.replyOk(out.text());
}

// listDir, makeDir, remove, copy2PrivateSpace and moveFile of a group.
void GroupActions::operation(RequestContext& context) {
    const std::string& method = context.record.jsonMethod;
    int code = codes::kOk;
    std::string result = "null";
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        auto access = context.core.groupSpaceFor(*context.user, context.text("groupId"));
        SpaceStore* group = access.space;
        // The group id serves as both the owner name and the owner id of group items.
        ItemOwner owner{context.text("groupId"), context.text("groupId")};
        if (!group) {
            code = access.code;
        } else if (method == "listDir") {
            const std::string path = context.text("path");
            auto folder = group->entry(path);
            if (!folder || !folder->folder) {
                code = codes::kNotFound;
            } else {
                JsonWriter out(context.core.escapeSlashes);
                out.beginArray();
                // Group items carry no link information.
                for (const auto& item : group->list(path, false)) WriteFileNode(out, item, owner, nullptr);
                out.endArray();
                result = out.text();
            }
        } else if (method == "makeDir") {
            code = group->makeDir(context.text("path"));
            if (code == codes::kOk) {
                JsonWriter out(context.core.escapeSlashes);
                // The folder exists once makeDir reports success, so its entry is written straight
                // back as the result.
                WriteFileNode(out, *group->entry(context.text("path")), owner, nullptr);
                result = out.text();
            }
        } else if (method == "remove") {
            for (const auto& item : context.param("pathList")->items())
                if (int one = group->remove(item.find("path")->text()); code == codes::kOk) code = one;
        } else if (method == "copy2PrivateSpace") {
            SpaceStore& mine = *context.user->space;
            for (const auto& item : context.param("pathList")->items()) {
                const std::string source = item.find("path")->text();
                // Each source is copied into the caller's own space under destPath, keeping its
                // name; the first failure is kept and later items are still copied.
                int one = group->copyTo(source, mine, JoinServerPath(context.text("destPath"), NameOf(source)));
                if (code == codes::kOk) code = one;
            }
        } else if (method == "moveFile") {
            code = group->move(context.text("srcFilePath"), context.text("destFilePath"));
        } else {
            // An unknown group method yields the malformed-request code, which is answered as a
            // violation below.
            code = codes::kMalformedRequest;
        }
    }
    if (code == codes::kMalformedRequest) return context.replyViolation("no handler for group " + method);
    if (code != codes::kOk) return context.replyError(code, "group " + method + " failed");
    context.replyOk(result);
}

void GroupActions::preprocess(RequestContext& context) {
    std::uint64_t held = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        if (SpaceStore* group = space(context)) {
            found = true;
            // The held byte count is computed with an empty version and the requested size, and is
            // sent as a decimal number.
            held = group->heldBytes(context.text("filePath.path"), "", context.number("size"));
        }
    }
    if (!found) return context.replyError(codes::kRefused, "no such group space");
    context.replyOk(std::to_string(held));
}

// The reply header "result" gives the byte count of the body.
void GroupActions::blockRead(RequestContext& context) {
    const std::string path = context.text("filePath.path");
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        if (SpaceStore* group = space(context))
            fd = TransferActions::openVersion(*group, path, context.text("filePath.version"));
    }
    if (fd < 0) return context.replyError(codes::kNoSuchDownload, "cannot read " + path);
    struct stat info {};
    ::fstat(fd, &info);
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    // Both the offset and the count are clamped to the file: with size 100 and offset 150, the
    // offset becomes 100 and the count 0; with offset 40 and readSize 100, the count is 60.
    const std::uint64_t offset = std::min(context.number("offset"), size);
    const std::uint64_t count = std::min(size - offset, context.number("readSize"));
    TransferActions::sendRange(context, fd, offset, count, count, {{"result", std::to_string(count)}});
    ::close(fd);
}

// One block at its offset; the file is committed with the block that
// carries endOfFile.
void GroupActions::blockUpload(RequestContext& context) {
    TransferActions::UploadPlan plan;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        plan.space = space(context);
    }
    if (!plan.space) return context.replyError(codes::kRefused, "no such group space");
    plan.path = context.text("filePath.path");
    // A fileLength of "-1" reads as 0.
    plan.length = lengthOf(context.param("fileLength"));
    plan.startAt = context.number("offset");
    // A nonzero endOfFile commits the file, so "-1" does not commit.
    plan.commit = lengthOf(context.param("endOfFile")) != 0;
    auto version = TransferActions::receiveUpload(context, plan);
    // Nothing is replied here when no version comes back; a committed block answers with the
    // quoted version, and any other block answers null.
    if (version) context.replyOk(plan.commit ? JsonWriter::quote(*version) : "null");
}

void GroupActions::wholeUpload(RequestContext& context) {
    TransferActions::UploadPlan plan;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        plan.space = space(context);
    }
    if (!plan.space) return context.replyError(codes::kRefused, "no such group space");
    const std::uint64_t offset = lengthOf(context.param("offset"));
    plan.path = context.text("filePath.path");
    plan.length = lengthOf(context.param("fileLength"));
    // An offset of 0 or one at or past the length restarts at 0: length 1000 with offset 400 gives
    // startAt 400 and 600 expected bytes, while offset 1000 gives startAt 0 and 1000 expected
    // bytes.
    plan.startAt = offset == 0 || offset >= plan.length ? 0 : offset;
    plan.expected = plan.length - plan.startAt;
    auto version = TransferActions::receiveUpload(context, plan);
    if (!version) return;
    std::string fileInfo;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        JsonWriter out(context.core.escapeSlashes);
        // The entry is read again under the lock after the upload and is written without an owner
        // or link.
        if (auto item = plan.space->entry(plan.path)) WriteFileNode(out, *item, {}, nullptr);
        fileInfo = out.text();
    }
    // When the entry is gone the writer holds nothing, and the extra fileInfo field is left out.
    context.replyOk(JsonWriter::quote(*version), fileInfo.empty() ? "" : "\"fileInfo\":" + fileInfo);
}

void GroupActions::download(RequestContext& context) {
    const std::string path = context.text("filePath.path");
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        if (SpaceStore* group = space(context))
            fd = TransferActions::openVersion(*group, path, context.text("filePath.version"));
    }
    if (fd < 0) return context.replyError(codes::kNoSuchDownload, "cannot download " + path);
    struct stat info {};
    ::fstat(fd, &info);
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    // Read through lengthOf, so a missing or "-1" offset starts at 0.
    const std::uint64_t offset = lengthOf(context.param("offset"));
    // An offset equal to the size is accepted and sends an empty range.
    if (offset > size) {
        ::close(fd);
        return context.replyError(codes::kBadOffset, "offset beyond the end of " + path);
    }
    // The whole rest of the file from the offset is sent, and the descriptor is closed afterwards.
    TransferActions::sendRange(context, fd, offset, size - offset, size - offset);
    ::close(fd);
}

}  // namespace tavlo::test
