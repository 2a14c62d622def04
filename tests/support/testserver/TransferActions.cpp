/*
 * Serves the four file-transfer calls of the test server, which handle picks by JSON method. Each
 * handler resolves the account's space through core.spaceFor and makes its refusal decisions under
 * core's mutex. It then releases the lock for the socket I/O and takes it again to commit, so
 * other requests run while a body streams. Uploads write into a partial file the space provides
 * and commit it when the plan asks; patches spool the delta to a temp file and apply it to the
 * basis version; downloads stream a version from an offset. An injected Cut fault limits the bytes
 * read or written, and its untilReleased flag holds the connection open.
 */
#include "support/testserver/TransferActions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>

#include "support/testserver/JsonWriter.h"
#include "support/testserver/RsyncDelta.h"
#include "support/testserver/ServerCodes.h"

namespace tavlo::test {

namespace {

constexpr std::uint64_t kLargeFile = 1ULL << 31;  // the client's large-file engine starts here
constexpr std::uint64_t kMiB = 1024 * 1024;

std::uint64_t cutLimit(const RequestContext& context) {
    // Without a Cut fault the body may be read to its end.
    return context.fault.kind == FaultPlan::Kind::Cut ? context.fault.bytes : UINT64_MAX;
}

}  // namespace

void TransferActions::handle(RequestContext& context) {
    const std::string& method = context.record.jsonMethod;
    if (method == "preprocess") preprocess(context);
    else if (method == "uploadFile") upload(context);
    else if (method == "patchFile") patch(context);
    else if (method == "downloadFile") download(context);
    else context.replyViolation("no handler for " + method);
}

int TransferActions::quotaCheck(const TestAccount& account, SpaceStore& space, const std::string& path,
                                std::uint64_t length) {
    // A zero or negative uploadFileSizeMiB disables the per-file cap; the default of 4096 refuses
    // any length above 4294967296 bytes.
    if (account.uploadFileSizeMiB > 0 && length > static_cast<std::uint64_t>(account.uploadFileSizeMiB) * kMiB)
        return codes::kTooLarge;
    auto current = space.entry(path);
    // Replacing an existing file frees its size, so with 100 MiB in use, putting 30 MiB over a 10
    // MiB file counts as 120 MiB.
    std::uint64_t replaced = current && !current->folder ? current->size : 0;
    // The hard limit is in MiB; a limit too large to count in bytes never refuses.
    const std::uint64_t limitMiB = account.hardLimit > 0 ? static_cast<std::uint64_t>(account.hardLimit) : 0;
    const std::uint64_t limit = limitMiB > std::numeric_limits<std::uint64_t>::max() / kMiB
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : limitMiB * kMiB;
    // With the default hardLimit of 102400 MiB, the limit is 107374182400 bytes.
    if (space.usedBytes() - replaced + length > limit) return codes::kSpaceFull;
    return codes::kOk;
}

// The bytes already held for this path, version and size.
void TransferActions::preprocess(RequestContext& context) {
    // Only operationState 1 is accepted; anything else is a violation, not an error reply.
    if (context.number("operationState") != 1)
        return context.replyViolation("preprocess operationState " + context.text("operationState") + " instead of 1");
    const std::string path = context.text("filePath.path");
    int code = codes::kOk;
    std::uint64_t held = 0;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        // The last argument is true in every writing handler here and false in download.
        auto access = context.core.spaceFor(*context.user, context.text("userId"), path, true);
        if (!access.space) code = access.code;
        else code = quotaCheck(access.owner->account, *access.space, path, context.number("size"));
        if (code == codes::kOk)
            held = access.space->heldBytes(path, context.text("filePath.version"), context.number("size"));
    }
    if (code != codes::kOk) return context.replyError(code, "upload refused for " + path);
    context.replyOk(std::to_string(held));
}

// The stream engine sends the whole file when the offset is 0 or at or
// beyond the length (the text keeps the offset); the large-file engine
// sends from the offset as it stands.
void TransferActions::upload(RequestContext& context) {
    const std::string path = context.text("filePath.path");
    const std::uint64_t offset = context.number("offset");
    const std::uint64_t length = context.number("fileLength");
    UploadPlan plan;
    plan.path = path;
    plan.basis = context.text("filePath.version");
    plan.length = length;
    // For a 3 GiB file at offset 1 GiB, startAt is 1 GiB and expected is 2 GiB; for a 100-byte
    // file, offset 40 gives startAt 40, while offsets 0, 100 or 150 all give startAt 0 and
    // expected 100.
    if (length >= kLargeFile) {
        if (offset > length) return context.replyViolation("upload offset beyond fileLength");
        plan.startAt = offset;
    } else {
        plan.startAt = offset == 0 || offset >= length ? 0 : offset;
    }
    plan.expected = length - plan.startAt;
    int code = codes::kOk;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        auto access = context.core.spaceFor(*context.user, context.text("userId"), path, true);
        if (!access.space) code = access.code;
        else code = quotaCheck(access.owner->account, *access.space, path, length);
        // The space pointer is kept after the lock is released and used again only under the
        // relocked mutex.
        plan.space = access.space;
    }
    if (code != codes::kOk) return context.replyError(code, "upload refused for " + path);
    auto version = receiveUpload(context, plan);
    // When receiveUpload returns nothing it has already answered or closed the connection.
    if (version) context.replyOk(JsonWriter::quote(*version));
}

std::optional<std::string> TransferActions::receiveUpload(RequestContext& context, const UploadPlan& plan) {
    std::string file;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        // An empty name means the space holds no partial with startAt bytes for this basis and
        // length.
        file = plan.space->partialFor(plan.path, plan.basis, plan.length, plan.startAt);
    }
    if (file.empty()) {
        context.replyError(codes::kIncompleteUpload,
                           "the server holds no " + std::to_string(plan.startAt) + " bytes of " + plan.path);
        return std::nullopt;
    }
    // The partial already exists, so it is opened without O_CREAT.
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    // Truncating to startAt drops any bytes past the resume point, so the writes at startAt +
    // written rebuild the tail; a failed open leaves stored false from the start.
    bool stored = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(plan.startAt)) == 0;
    std::uint64_t written = 0;
    auto result = context.readBody(
        [&](const char* data, std::size_t size) {
            while (stored && size > 0) {
                // pwrite may write less than asked, so the loop advances until the chunk is
                // written; a failed or zero write sets stored false and the callback reports
                // false.
                ssize_t done = ::pwrite(fd, data, size, static_cast<off_t>(plan.startAt + written));
                if (done <= 0) return stored = false;
                data += done;
                size -= static_cast<std::size_t>(done);
                written += static_cast<std::uint64_t>(done);
            }
            return stored;
        },
        cutLimit(context));
    // The descriptor is closed before the outcome is decided, whichever result readBody gave.
    if (fd >= 0) ::close(fd);
    // A held upload keeps its connection open, unread, until released; the
    // bytes read so far are kept as a cut's are.
    if (result == HttpConnection::BodyResult::Cut && context.fault.untilReleased)
        context.core.faults().stall(context.fault);
    // Decide under the lock, answer after it.
    enum class Answer { Close, Malformed, NotStored, WrongLength, Refused, Done } answer = Answer::Done;
    std::string version;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        switch (result) {
        case HttpConnection::BodyResult::Cut:
        case HttpConnection::BodyResult::Closed:
            // Kept for a resumed upload (preprocess reports these bytes).
            plan.space->notePartialSize(plan.path, file, plan.startAt + written);
            answer = Answer::Close;
            break;
        case HttpConnection::BodyResult::Malformed:
            plan.space->dropPartial(plan.path);
            answer = Answer::Malformed;
            break;
        case HttpConnection::BodyResult::Refused:
            plan.space->dropPartial(plan.path);
            answer = Answer::NotStored;
            break;
        case HttpConnection::BodyResult::Complete:
            // Example: 60 bytes expected and 55 written ends as WrongLength, and the partial is
            // discarded.
            if (plan.expected && written != *plan.expected) {
                // A body ended as complete with the wrong length: never committed.
                plan.space->dropPartial(plan.path);
                answer = Answer::WrongLength;
            } else {
                plan.space->notePartialSize(plan.path, file, plan.startAt + written);
                if (plan.commit) {
                    // noteReplacement runs before the commit, while the path still holds the
                    // version about to be replaced.
                    plan.space->noteReplacement(plan.path, plan.basis, context.record.seq);
                    version = plan.space->commitPartial(plan.path, file);
                    // An empty version from the commit is answered as a refusal.
                    if (version.empty()) answer = Answer::Refused;
                }
            }
            break;
        }
    }
    // Replies are written only after the mutex is released.
    switch (answer) {
    case Answer::Close: context.closeWithoutReply(); return std::nullopt;
    case Answer::Malformed: context.replyViolation("malformed request body framing"); return std::nullopt;
    case Answer::NotStored:
        context.replyError(codes::kIncompleteUpload, "the server could not store the upload");
        return std::nullopt;
    case Answer::WrongLength:
        context.replyViolation("upload body of " + std::to_string(written) + " bytes ended as complete where " +
                               std::to_string(*plan.expected) + " were announced");
        return std::nullopt;
    case Answer::Refused: context.replyError(codes::kRefused, "cannot store " + plan.path); return std::nullopt;
    case Answer::Done: break;
    }
    return version;
}

// The delta is received whole, then applied to the stored copy of the
// basis version.
void TransferActions::patch(RequestContext& context) {
    // patch names its file under srcFilePath, not filePath.
    const std::string path = context.text("srcFilePath.path");
    const std::string basis = context.text("srcFilePath.version");
    SpaceStore* space = nullptr;
    std::string deltaFile;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        auto access = context.core.spaceFor(*context.user, context.text("userId"), path, true);
        if (!access.space) {
            context.replyError(access.code, "no write access to " + path);
            return;
        }
        space = access.space;
        deltaFile = space->newTempFile();
    }
    // If the temp file cannot be opened, the callback reports false on the first chunk.
    int fd = ::open(deltaFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto result = context.readBody(
        [&](const char* data, std::size_t size) {
            // A short write counts as a failure here; there is no retry loop.
            return fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size);
        },
        cutLimit(context));
    if (fd >= 0) ::close(fd);
    if (result == HttpConnection::BodyResult::Cut && context.fault.untilReleased)
        context.core.faults().stall(context.fault);
    std::error_code ignored;
    // Unlike an upload, no partial is kept, so an interrupted patch leaves nothing to resume.
    if (result != HttpConnection::BodyResult::Complete) {
        std::filesystem::remove(deltaFile, ignored);
        if (result == HttpConnection::BodyResult::Malformed) context.replyViolation("malformed request body framing");
        else if (result == HttpConnection::BodyResult::Refused)
            context.replyError(codes::kIncompleteUpload, "cannot store the delta");
        else context.closeWithoutReply();
        return;
    }
    int code = codes::kOk;
    std::string version;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        std::string basisFile = space->fileOfVersion(path, basis);
        // A patch needs a stored basis; an empty version or an unknown one gets kNoSuchVersion.
        if (basis.empty() || basisFile.empty()) {
            code = codes::kNoSuchVersion;
        } else {
            std::string out = space->newTempFile();
            // A delta that does not apply is a violation rather than an error; its output file is
            // removed.
            if (ApplyRsyncDelta(basisFile, deltaFile, out) != 0) {
                code = codes::kBadDelta;
                std::filesystem::remove(out, ignored);
            } else {
                space->noteReplacement(path, basis, context.record.seq);
                version = space->commit(path, out);
                if (version.empty()) code = codes::kRefused;
            }
        }
    }
    // The delta file is removed after every completed body, whatever the outcome.
    std::filesystem::remove(deltaFile, ignored);
    if (code == codes::kBadDelta) return context.replyViolation("the delta does not apply to version " + basis);
    if (code != codes::kOk) return context.replyError(code, "cannot patch " + path + " at version " + basis);
    context.replyOk(JsonWriter::quote(version));
}

int TransferActions::openVersion(SpaceStore& space, const std::string& path, const std::string& version) {
    std::string file = space.fileOfVersion(path, version);
    // An unknown version falls back to the file found for the empty version, the current one; -1
    // means the path has no file.
    if (file.empty()) file = space.fileOfVersion(path, "");
    if (file.empty()) return -1;
    return ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
}

void TransferActions::sendRange(RequestContext& context, int fd, std::uint64_t offset, std::uint64_t length,
                                std::uint64_t announced,
                                const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
    // A cut applies only when it falls short of the range; the connection is then not kept alive.
    const bool cut = context.fault.kind == FaultPlan::Kind::Cut && context.fault.bytes < length;
    if (cut) {
        length = context.fault.bytes;
        context.keepAlive = false;
    }
    // The head announces the full length even when a cut sends less, which is how the client sees
    // a truncated download.
    if (!context.writeDownloadHead(announced, extraHeaders)) return;
    auto started = std::chrono::steady_clock::now();
    context.record.sentBytes = context.connection.writeFile(fd, offset, length);
    context.record.sentSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A cut or short send closes the connection after the partial body, with no reply.
    if (cut || context.record.sentBytes < length) context.closeWithoutReply();
}

// The bytes of the asked version (the current one when the version is not
// known any more) from the offset to the end; the result in the errorCode
// header field.
void TransferActions::download(RequestContext& context) {
    const std::string path = context.text("filePath.path");
    int fd = -1;
    int code = codes::kOk;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        // false here, where every writing handler passes true.
        auto access = context.core.spaceFor(*context.user, context.text("userId"), path, false);
        if (!access.space) code = access.code;
        else if ((fd = openVersion(*access.space, path, context.text("filePath.version"))) < 0)
            code = codes::kNoSuchDownload;
    }
    if (code != codes::kOk) return context.replyError(code, "cannot download " + path);
    struct stat info {};
    ::fstat(fd, &info);
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t offset = context.number("offset");
    // offset equal to the size passes and sends an empty body; only an offset past the end is
    // refused, after the descriptor is closed.
    if (offset > size) {
        ::close(fd);
        return context.replyError(codes::kBadOffset, "offset beyond the end of " + path);
    }
    // The announced length and the sent length are both the bytes from the offset to the end.
    sendRange(context, fd, offset, size - offset, size - offset);
    ::close(fd);
}

}  // namespace tavlo::test
