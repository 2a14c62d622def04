// The file transfers of HttpClient: downloads with resume, whole-file and
// delta uploads, the group-space transfers, progress and speed limits.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "net/CSpeedLimitation.h"
#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/HttpText.h"
#include "net/JsonReader.h"
#include "net/ReplyReaders.h"
#include "net/TransferProgressSink.h"
#include "platform/Trace.h"

namespace {

// Moves files between local disk and the server, each as one HTTP POST whose request body is
// chunked. Every transfer gets a leased session from openTransfer and runs inside a
// SessionStop::Running guard on the shared stop_. Whole-file transfers pass their bytes through
// copyStreamLimited, which writes them, applies the speed limiter and reports progress through
// reportProgress, using the block size that the caller stores in blockSize_ first. Downloads go to
// a partial file tagged with the file's identity, resume only from an offset that file backs, and
// replace the target once complete. Uploads abort the connection on any failure; the group block
// calls move one buffer per request.
constexpr int kBlockSize = 65536;
// 2^31 bytes: uploads whose length is at or above this use the large-file engine, and
// uploadFileByUrl refuses them.
constexpr std::uint64_t kLargeFileSize = 1ull << 31;  // the large-file engine's threshold
// A progress report is posted at most once per this many milliseconds, except the one at the end
// of the file.
constexpr std::uint64_t kReportIntervalMs = 2000;

using request_text::tabs;
using request_text::v;

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // A negative descriptor means none was opened or close() already ran, so nothing is closed
    // twice.
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error (data not written).
    bool close() {
        // The member is cleared before ::close, so the destructor never closes the descriptor
        // again, even when this close fails; an already closed object reports success.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The size of a regular file; false when there is none.
bool regularFileSize(const std::string& path, std::uint64_t& size) {
    struct stat st {};
    // stat follows symbolic links; a directory, device or missing path gives false and leaves size
    // untouched.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Returns fewer bytes than asked only at end of file, -1 on a read error, and retries reads cut
// short by a signal, so callers can treat a short count as the real end.
ssize_t readFully(int fd, char* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A write that returns 0 is treated as a failure, so the loop can never spin without progress.
void writeFully(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Poco::WriteFileException("cannot write the partial file");
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// A header field read as a decimal int; the default when absent; throws
// when it is not a whole number.
int headerInt(const Poco::Net::HTTPResponse& response, const std::string& name, int absent) {
    // NumberParser::parse throws on text that is not a whole number, and that exception reaches
    // the caller's catch-all.
    if (!response.has(name)) return absent;
    return Poco::NumberParser::parse(Poco::trim(response.get(name)));
}

// Unsigned 64-bit text of an int (so -1 is 18446744073709551615).
std::string intAsUInt64(int value) {
    return UInt64ToWString(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// Reads the body of a received response in blocks: straight from the
// connection when its length is known or it runs to the connection's end,
// through the library's stream when it is chunked.
class BodyReader {
public:
    // Chooses one of three modes: chunked replies go through the library's decoding stream; a
    // known Content-Length bounds the raw reads; otherwise raw reads run until the connection
    // returns 0.
    BodyReader(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response, std::istream& stream)
        : session_(session), stream_(stream) {
        chunked_ = response.getChunkedTransferEncoding();
        if (!chunked_ && response.hasContentLength()) {
            remaining_ = static_cast<std::uint64_t>(response.getContentLength64());
            bounded_ = true;
        }
    }

    // Returns the bytes placed in buffer, 0 at the end of the body; a bounded body never reads
    // past its length, so bytes of a following reply on the same connection are left unread.
    int operator()(char* buffer, int length) {
        if (chunked_) {
            stream_.read(buffer, length);
            const auto n = static_cast<int>(stream_.gcount());
            if (stream_.bad()) throw Poco::IOException("reply body broken");
            return n;
        }
        if (bounded_) {
            if (remaining_ == 0) return 0;
            // Example: remaining_ 1000 and length 65536 give a read of 1000, after which
            // remaining_ is 0 and the next call returns 0.
            if (static_cast<std::uint64_t>(length) > remaining_) length = static_cast<int>(remaining_);
        }
        const int n = sessionReadRaw(session_, buffer, length);
        if (n > 0 && bounded_) remaining_ -= static_cast<std::uint64_t>(n);
        return n;
    }

private:
    Poco::Net::HTTPClientSession& session_;
    std::istream& stream_;
    bool chunked_ = false;
    bool bounded_ = false;
    // Bytes of a bounded body still unread; unused for chunked or unbounded bodies.
    std::uint64_t remaining_ = 0;
};

// Writes one chunk of a chunked request body as one frame: the size line in
// the room before the data, the line end after it.
void writeChunk(Poco::Net::HTTPClientSession& session, char* data, int length, int headroom) {
    char head[16];
    // Example: a length of 65536 gives "10000\r\n", 7 bytes, so the frame starts 7 bytes before
    // data and 65545 bytes are sent in one write.
    const int h = std::snprintf(head, sizeof head, "%X\r\n", static_cast<unsigned>(length));
    if (h <= 0 || h > headroom) throw Poco::IllegalStateException("chunk header");
    // The caller must leave at least headroom bytes before data and 2 bytes after data[length -
    // 1]; the size line and line end are written into that room.
    char* frame = data - h;
    std::memcpy(frame, head, static_cast<std::size_t>(h));
    data[length] = '\r';
    data[length + 1] = '\n';
    sessionWriteAll(session, frame, static_cast<std::size_t>(h + length + 2));
}

// Drops the connection so that the server sees a body that never ended,
// instead of the chunked body's last chunk.
void abortConnection(Poco::Net::HTTPClientSession& session) {
    try {
        // Linger on with a zero time-out makes the close reset the connection instead of ending it
        // normally; errors are swallowed because this runs on failure paths.
        session.socket().setLinger(true, 0);
    } catch (...) {}
    try {
        session.abort();
    } catch (...) {}
}

// Reads the reply to the end of its stream; false when the stream broke or a non-chunked reply
// delivered fewer bytes than its Content-Length.
bool readWholeReply(std::istream& in, const Poco::Net::HTTPResponse& response, std::string& reply) {
    char piece[8192];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        reply.append(piece, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return false;
    return !(response.hasContentLength() && !response.getChunkedTransferEncoding() &&
             static_cast<std::uint64_t>(response.getContentLength64()) > reply.size());
}

}  // namespace

// ---- partial files ------------------------------------------------------------

std::string HttpClient::partialPath(const std::string& localPath) { return PartialDownloadPath(localPath); }

// The size of the partial file next to localPath, or 0 when there is none or it is not a regular
// file.
std::uint64_t HttpClient::resumeOffset(const std::string& localPath) {
    std::uint64_t size = 0;
    return regularFileSize(partialPath(localPath), size) ? size : 0;
}

// ---- common transfer steps ----------------------------------------------------

std::unique_ptr<SessionLease> HttpClient::openTransfer(const TransferRequest& what, Poco::Net::HTTPRequest& request,
                                                       bool reuse) {
    // Builds the POST for a transfer and leases a session for it; reuse lets the lease hand back a
    // kept connection. Protocol requests go to the path of fixedUrl() without its query and carry
    // the protocol headers; URL transfers go to the given URL's path and query with only a user
    // agent.
    std::string target;
    std::unique_ptr<SessionLease> lease;
    if (what.protocolHeaders) {
        const Poco::URI uri(fixedUrl());
        // An empty path becomes "/", since a request line needs a target.
        target = uri.getPath().empty() ? "/" : uri.getPath();
        lease = std::make_unique<SessionLease>(SessionRoute::to(uri, isHttps()), reuse);
    } else {
        const Poco::URI uri(fixUrlScheme(what.url, isHttps()));
        target = uri.getPathAndQuery();
        if (target.empty()) target = "/";
        lease = std::make_unique<SessionLease>(SessionRoute::to(uri, isHttps()), reuse);
    }
    // Transfers never use the proxy and keep the library's time-out.
    applySessionTimeout(lease->session(), timeoutOverride_);
    request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
    request.setURI(target);
    request.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    if (what.protocolHeaders) {
        setProtocolHeaders(request, what.method, what.json);
    } else {
        request.set("user-agent", userAgent());
    }
    // Every transfer body is sent chunked, so no length must be known before the first byte goes
    // out.
    request.setChunkedTransferEncoding(true);
    return lease;
}

// Copies blocks from read to write until read returns 0, limit bytes are copied or the transfer is
// cancelled. start is where the copy begins within the file, so info.position counts from it. Any
// exception, or an end position other than info.total, sets code to ERR_NETWORK; code is never
// reset to 0 here. Returns the bytes copied in this call.
std::uint64_t HttpClient::copyStreamLimited(const BlockReader& read, const BlockWriter& write, TransferInfo& info,
                                            bool dataCallbacks, std::uint64_t start, std::uint64_t limit, int& code) {
    std::uint64_t copied = 0;
    std::uint64_t speedBytes = 0;
    std::uint64_t progressBytes = 0;
    std::uint64_t speedStart = CSpeedLimitation::tickCount();
    std::uint64_t progressStart = speedStart;
    std::uint64_t lastReport = speedStart;
    // The buffer leaves kFrameHeadroom bytes before the data and 2 after it, the room writeChunk
    // needs to frame a block in place.
    std::vector<char> buffer(static_cast<std::size_t>(kFrameHeadroom + kBlockSize + 2));
    char* data = buffer.data() + kFrameHeadroom;
    const CSpeedLimitation& limiter = CSpeedLimitation::instance();
    // A block size outside 1..kBlockSize falls back to kBlockSize.
    const int blockSize = blockSize_ > 0 && blockSize_ <= kBlockSize ? blockSize_ : kBlockSize;
    // Asks for the smaller of a block and what the limit still allows; at the limit it returns 0
    // without reading, so the source is never read past it.
    auto nextRead = [&]() {
        const std::uint64_t left = limit - copied;
        if (left == 0) return 0;
        return read(data, static_cast<int>(left < static_cast<std::uint64_t>(blockSize) ? left : blockSize));
    };
    try {
        int n = nextRead();
        // Cancellation ends the loop quietly; the position check below then marks a cut copy as
        // failed.
        while (n > 0 && !isCancelled()) {
            copied += static_cast<std::uint64_t>(n);
            speedBytes += static_cast<std::uint64_t>(n);
            progressBytes += static_cast<std::uint64_t>(n);
            write(data, n);
            // The callback pointer is read once per block, so a test and a call always use the
            // same pointer.
            CallBackHttpclientInfo* callback = callback_;
            if (dataCallbacks && callback) callback->onData(data, n, false);
            // When the limiter reports that its measuring window is done, the byte count and start
            // time of the speed window restart.
            if (limiter.check(&info, speedBytes, speedStart)) {
                speedBytes = 0;
                speedStart = CSpeedLimitation::tickCount();
            }
            // Progress is measured over its own window, restarted after each report that was
            // actually made.
            if (reportProgress(info, start + copied, progressStart, lastReport, progressBytes)) {
                progressStart = CSpeedLimitation::tickCount();
                progressBytes = 0;
            }
            n = nextRead();
        }
    } catch (...) {
        // Any exception, from reading, writing or a callback, ends the copy as a network error.
        code = ERR_NETWORK;
    }
    info.position = start + copied;
    // Example: total 1000, start 400 and 600 bytes copied give position 1000 and keep code; 599 or
    // 601 bytes give ERR_NETWORK.
    if (info.position != info.total) code = ERR_NETWORK;
    CallBackHttpclientInfo* callback = callback_;
    // The data callback always gets its end marker, whether the copy succeeded or not.
    if (dataCallbacks && callback) callback->onData(nullptr, 0, true);
    return copied;
}

// Always stores position in info; returns true only when a report was made, which the caller uses
// to restart its progress window.
bool HttpClient::reportProgress(TransferInfo& info, std::uint64_t position, std::uint64_t progressStart,
                                std::uint64_t& lastReport, std::uint64_t progressBytes) {
    info.position = position;
    const std::uint64_t now = CSpeedLimitation::tickCount();
    // Reports are skipped within the interval, except when position reaches the total, so the
    // final position is always reported.
    if (now - lastReport < kReportIntervalMs && position != info.total) return false;
    const std::uint64_t elapsedMs = now - progressStart;
    // Short windows use fixed durations to avoid dividing by very small times: 300 ms counts as
    // 0.25 s, 800 ms as 0.75 s, 2500 ms as 2.5 s. Example: 500000 bytes in 300 ms give 2000000
    // bytes per second.
    const double seconds = elapsedMs < 500 ? 0.25 : elapsedMs < 1000 ? 0.75 : elapsedMs / 1000.0;
    const double speed = static_cast<double>(progressBytes) / seconds;
    // The speed is clamped to INT_MAX so the cast to int cannot overflow.
    info.speed = speed > INT_MAX ? INT_MAX : static_cast<int>(speed);
    lastReport = now;
    // Records are posted to the window, which owns them; the transfer never
    // waits for the window thread.
    const std::shared_ptr<TransferProgressSink> sink = TransferProgressSink::current();
    if (sink) sink->postTransferProgress(std::make_unique<TransferProgress>(TransferProgress::fromInfo(info)));
    if (CallBackHttpclientInfo* callback = callback_) callback->onProgress(&info);
    // A group transfer also fills its caller's own record; no window takes
    // group progress, so nothing is posted for it.
    if (info.type > 10 && info.progressRecord) {
        TransferProgress& record = *info.progressRecord;
        record.setTransferType(info.type);
        record.setSpeed(info.speed);
        record.setCode(info.code);
        record.setPosition(info.position);
        record.setTotal(info.total);
        record.setDisplayPath(info.name);
    }
    return true;
}

// ---- downloads ------------------------------------------------------------------

namespace {

// A partial file carries the identity of what it holds (server path and
// version) in an extended attribute, so that a download never continues the
// bytes of another file or another version. Where the file system keeps no
// such attribute, downloads simply start at 0.
constexpr char kPartialTagName[] = "user.tavlo.partial";

// Lines of kind, server path and version; downloads pass "file:" plus the user id, "group:" plus
// the group id, or "url" with an empty version.
std::string partialTag(const std::string& kind, const std::string& serverPath, const std::string& version) {
    return kind + "\n" + serverPath + "\n" + version;
}

bool partialHasTag(const std::string& partial, const std::string& tag) {
    // One byte more than the tag: a longer stored value then gives a different length or a
    // getxattr failure, so only an exact match passes.
    std::string stored(tag.size() + 1, '\0');
    const ssize_t n = ::getxattr(partial.c_str(), kPartialTagName, stored.data(), stored.size());
    return n == static_cast<ssize_t>(tag.size()) && stored.compare(0, tag.size(), tag) == 0;
}

// The offset a download can really resume from: only bytes of the client's
// own partial file of the same file and version count; an offset the partial
// file cannot back, or one beyond the total, starts again at 0.
std::uint64_t usableOffset(const std::string& partial, const std::string& tag, std::uint64_t offset,
                           std::uint64_t total) {
    // Example: total 1000 and offset 400 with a 350-byte partial file give 0; with a 500-byte file
    // carrying the same tag they give 400, and the extra 100 bytes are cut when the download opens
    // the file.
    if (offset == 0 || offset > total) return 0;
    std::uint64_t size = 0;
    if (!regularFileSize(partial, size) || size < offset || !partialHasTag(partial, tag)) return 0;
    return offset;
}

// The complete partial file replaces the target (see ReplaceLocalFile); a
// changed target is kept under its conflict name.
int putInPlace(const std::string& partial, const std::string& target, const platform::FileStamp& expected) {
    // Returns 0 when the target was replaced, ERR_NETWORK otherwise.
    return platform::ReplaceLocalFile(partial, target, expected).replaced ? 0 : ERR_NETWORK;
}

// Keeps the mode of the file a download replaces.
void keepTargetMode(int fd, const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Only the permission bits of an existing regular target are copied; without a target the
        // partial file keeps the mode it was created with, and a failed fchmod is ignored.
        [[maybe_unused]] const int ignored = ::fchmod(fd, st.st_mode & 07777);
    }
}

}  // namespace

// Feeds the first offset bytes of the partial file to the data callback; without a callback, at
// offset 0 or when the file cannot be opened, nothing is fed.
void HttpClient::feedResumedPart(const std::string& partial, std::uint64_t offset) {
    CallBackHttpclientInfo* callback = callback_;
    if (!callback || offset == 0) return;
    // The data callback builds the digest of the whole file, so the part
    // already on disk goes first, whatever its size.
    FileDescriptor in(::open(partial.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return;
    std::vector<char> block(kBlockSize);
    std::uint64_t left = offset;
    while (left > 0) {
        const std::size_t want = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        const ssize_t n = readFully(in.get(), block.data(), want);
        // A read error or an early end of file stops the feed without reporting it.
        if (n <= 0) break;
        callback->onData(block.data(), static_cast<int>(n), false);
        left -= static_cast<std::uint64_t>(n);
    }
}

// Used when the usable offset equals the total, so no request is sent.
int HttpClient::finishWithoutRequest(TransferInfo& info, const platform::FileStamp& expectedTarget) {
    // The partial file already holds the whole file: put it in place.
    const std::string partial = partialPath(info.name);
    // Cuts a partial file longer than the total back to exactly the file's length before it is fed
    // and put in place.
    if (::truncate(partial.c_str(), static_cast<off_t>(info.total)) != 0) return ERR_NETWORK;
    feedResumedPart(partial, info.total);
    if (CallBackHttpclientInfo* callback = callback_) callback->onData(nullptr, 0, true);
    std::uint64_t lastReport = CSpeedLimitation::tickCount();
    // A zero-byte report at the total: position equals the total, so it is never skipped, and the
    // speed comes out as 0.
    reportProgress(info, info.total, lastReport, lastReport, 0);
    return putInPlace(partial, info.name, expectedTarget);
}

// Sends the download request, checks the reply headers, writes the body to the partial file from
// offset on and puts the complete file in place. Returns 0, a server error code, ERR_BAD_REPLY or
// ERR_NETWORK.
int HttpClient::receiveToFile(const TransferRequest& what, TransferInfo& info, std::uint64_t offset,
                              const std::string& tag, const platform::FileStamp& expectedTarget) {
    const std::string partial = partialPath(info.name);
    blockSize_ = CSpeedLimitation::instance().blockSizeFor(info.type);
    try {
        for (int attempt = 0;; ++attempt) {
            Poco::Net::HTTPRequest request;
            // Only the first attempt may take a kept connection; the retry always opens a new one.
            auto lease = openTransfer(what, request, attempt == 0);
            Poco::Net::HTTPClientSession& session = lease->session();
            bool keep = false;
            {
                // The guard ties the session to stop_ while it runs; when it cannot be entered,
                // the transfer is treated as stopped.
                SessionStop::Running running(*stop_, session);
                if (!running.entered()) return ERR_NETWORK;
                Poco::Net::HTTPResponse response;
                std::istream* received = nullptr;
                try {
                    session.sendRequest(request);
                    received = &session.receiveResponse(response);
                } catch (const Poco::TimeoutException&) {
                    return ERR_NETWORK;
                } catch (const Poco::IOException&) {
                    // No reply on a kept connection (the server had closed
                    // it): a download only reads, so it is asked once more on
                    // a new connection.
                    if (attempt == 0 && lease->reused() && !isCancelled() && isResendable(what.method)) continue;
                    return ERR_NETWORK;
                }
                std::istream& body = *received;
                // The result travels in the header: a reply without it is not
                // one of the server's answers (an error page of something in
                // between), and its body must not end up in the user's file.
                if (!response.has("errorCode")) return ERR_BAD_REPLY;
                const int serverCode = headerInt(response, "errorCode", 0);
                // A nonzero server code is returned as is, before the partial file is touched.
                if (serverCode != 0) return serverCode;

                // The resumed part is fed before any new byte, so the data callback sees the file
                // in order.
                feedResumedPart(partial, offset);
                // A fresh download empties any old partial file; a resumed one keeps its bytes.
                const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
                FileDescriptor out(::open(partial.c_str(), flags, 0644));
                int code = 0;
                // Cutting the file to offset drops bytes beyond the resume point that usableOffset
                // allowed to remain; the seek then puts new bytes right after it.
                if (!out.valid() || (offset > 0 && (::ftruncate(out.get(), static_cast<off_t>(offset)) != 0 ||
                                                    ::lseek(out.get(), static_cast<off_t>(offset), SEEK_SET) < 0))) {
                    // Nothing can be written: the copy ends at once and fails.
                    info.position = offset;
                    if (CallBackHttpclientInfo* callback = callback_) callback->onData(nullptr, 0, true);
                    return ERR_NETWORK;
                }
                keepTargetMode(out.get(), info.name);
                // Only a download that starts at 0 writes the tag; a resumed file already carries
                // the same tag, since usableOffset checked it.
                if (offset == 0) {
                    [[maybe_unused]] const int ignored =
                        ::fsetxattr(out.get(), kPartialTagName, tag.data(), tag.size(), 0);
                }
                BodyReader reader(session, response, body);
                const int fd = out.get();
                // Read at most one byte more than the file still needs: more
                // than that is a wrong reply either way.
                const std::uint64_t limit = info.total >= offset ? info.total - offset + 1 : 1;
                copyStreamLimited(
                    std::ref(reader), [fd](char* data, int n) { writeFully(fd, data, static_cast<std::size_t>(n)); },
                    info, true, offset, limit, code);
                // A failing close means the written data cannot be relied on, so the download
                // fails.
                if (!out.close()) code = ERR_NETWORK;
                if (code != 0) {
                    // Too many bytes leave nothing worth resuming from.
                    if (info.position > info.total) ::unlink(partial.c_str());
                    return ERR_NETWORK;
                }
                // The body was read to its end (the reader gave 0 before the
                // limit), so the connection can serve the next exchange.
                keep = replyLeavesConnectionOpen(response);
            }
            // The lease keeps the connection only after the guard's scope has ended and the whole
            // body was read.
            if (keep) lease->keep();
            return putInPlace(partial, info.name, expectedTarget);
        }
    } catch (...) {
        // Exceptions from the session, the file or header parsing all end as network errors.
        return ERR_NETWORK;
    }
}

namespace {

// Request text for a user's file download starting at offset; v() is applied to each inserted
// value.
std::string downloadText(const std::string& path, const std::string& version, const std::string& userId,
                         std::uint64_t offset, const std::string& token) {
    return "{\"method\":\"downloadFile\",\"params\":" + tabs(8) + "{\"filePath\":{path:'" + v(path) +
           "',\"version\":'" + v(version) + "'},\"userId\":\"" + v(userId) +
           "\",\"offset\":" + UInt64ToWString(offset) + "},\"token\":\"" + v(token) + "\"}";
}

// Request text for a group download, naming the owner and group, with the offset as a string.
std::string groupDownloadText(const std::string& path, const std::string& version, const std::string& ownerId,
                              std::uint64_t offset, const std::string& groupId, const std::string& token) {
    return "{\"method\":\"downloadFile\",\"token\":\"" + v(token) + "\",\"params\":" + tabs(7) +
           "{\"filePath\":{\"path\":'" + v(path) + "',\"version\":'" + v(version) + "',\"ownerId\":'" + v(ownerId) +
           "'},\"client\":\"0\",\"offset\":\"" + UInt64ToWString(offset) + "\",\"groupId\":\"" + v(groupId) + "\"}}";
}

}  // namespace

// Downloads a user's file; without expectedTarget the target's current stamp is taken, so a target
// that changes during the download is kept under its conflict name.
int HttpClient::downloadFile(const std::string& localPath, const std::string& serverPath, const std::string& version,
                             std::uint64_t total, std::uint64_t offset, const std::string& userId,
                             const platform::FileStamp* expectedTarget) {
    TransferInfo info;
    info.type = TRANSFER_DOWNLOAD;
    info.total = total;
    info.name = localPath;
    info.serverPath = serverPath;
    // The lambda captures by reference, which holds because downloadResumable calls it before
    // returning.
    return downloadResumable(
        info, localPath, partialTag("file:" + userId, serverPath, version), offset,
        [&](std::uint64_t from) { return downloadText(serverPath, version, userId, from, token); },
        expectedTarget ? *expectedTarget : platform::StampOf(localPath));
}

int HttpClient::downloadFile(const void* window, TransferProgress* progressRecord, const std::string& localPath,
                             const std::string& serverPath, const std::string& version, std::uint64_t total,
                             std::uint64_t offset, const std::string& groupId, const std::string& ownerId) {
    TransferInfo info;
    info.type = TRANSFER_GROUP_DOWNLOAD;
    info.total = total;
    info.name = localPath;
    info.window = window;
    info.progressRecord = progressRecord;
    return downloadResumable(
        info, localPath, partialTag("group:" + groupId, serverPath, version), offset,
        [&](std::uint64_t from) { return groupDownloadText(serverPath, version, ownerId, from, groupId, token); },
        platform::StampOf(localPath));
}

// Checks the caller's offset against the partial file, then either finishes from disk or requests
// the rest; the request text is built with the checked offset, not the caller's.
int HttpClient::downloadResumable(TransferInfo& info, const std::string& localPath, const std::string& tag,
                                  std::uint64_t offset, const std::function<std::string(std::uint64_t)>& text,
                                  const platform::FileStamp& expectedTarget) {
    offset = usableOffset(partialPath(localPath), tag, offset, info.total);
    info.position = offset;
    // An offset of 0 always sends a request, even for a zero-length file.
    if (offset > 0 && offset == info.total) return finishWithoutRequest(info, expectedTarget);
    // A TransferRequest with no URL uses the protocol headers, so the request goes to the fixed
    // URL.
    const TransferRequest what{{}, "downloadFile", text(offset), true};
    return receiveToFile(what, info, offset, tag, expectedTarget);
}

int HttpClient::downloadFileByUrl(UrlTransferRecord& record) {
    // A direct URL serves the whole file and is told no offset, so such a
    // download always starts at 0 (its caller clears the offset too).
    record.offset = 0;
    TransferInfo info;
    info.type = TRANSFER_DOWNLOAD;
    info.total = record.length;
    info.name = record.localPath;
    const TransferRequest what{record.url, {}, {}, false};
    // The tag holds the URL, so a partial file of another URL is never taken for this one.
    return receiveToFile(what, info, 0, partialTag("url", record.url, ""), platform::StampOf(record.localPath));
}

// ---- uploads --------------------------------------------------------------------

int HttpClient::sendFile(const TransferRequest& what, TransferInfo& info, const std::string& localPath,
                         std::uint64_t offset, bool largeFileEngine, std::string& reply) {
    // Sends the local file, from the chosen start, as the chunked body of what, then reads the
    // whole reply into reply. Returns 0 or ERR_NETWORK; reply holds the server's answer only on
    // success.
    reply.clear();
    // An empty path never opens anything, so it fails like a missing file.
    FileDescriptor in(localPath.size() > 0 ? ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC) : -1);
    if (!in.valid()) return ERR_NETWORK;
    // The stream engine sends the whole file when the offset is 0 or at or
    // beyond the end (the request text keeps the offset it was built with);
    // the large-file engine starts at the offset as given.
    std::uint64_t start = offset;
    // Example: total 1000 with the stream engine: offset 300 starts at 300, while offset 0 or 1000
    // starts at 0 and sends all 1000 bytes.
    if (!largeFileEngine && (offset == 0 || offset >= info.total)) start = 0;
    if (start > 0 && ::lseek(in.get(), static_cast<off_t>(start), SEEK_SET) < 0) return ERR_NETWORK;
    info.position = start;
    // The large-file engine always uses full blocks; the stream engine takes the limiter's block
    // size for this transfer type.
    blockSize_ = largeFileEngine ? kBlockSize : CSpeedLimitation::instance().blockSizeFor(info.type);
    try {
        Poco::Net::HTTPRequest request;
        auto lease = openTransfer(what, request);
        Poco::Net::HTTPClientSession& s = lease->session();
        bool keep = false;
        {
            SessionStop::Running running(*stop_, s);
            if (!running.entered()) return ERR_NETWORK;
            // The request line and headers go out first; the body follows as chunk frames written
            // straight to the session.
            s.sendRequest(request);
            const int fd = in.get();
            auto read = [fd](char* buffer, int length) {
                const ssize_t n = readFully(fd, buffer, static_cast<std::size_t>(length));
                if (n < 0) throw Poco::ReadFileException("cannot read the file to upload");
                return static_cast<int>(n);
            };
            auto write = [&s](char* data, int n) { writeChunk(s, data, n, kFrameHeadroom); };
            int code = 0;
            // The copy stops at the announced total even when the file has more bytes; the probe
            // below then detects them.
            const std::uint64_t limit = info.total > start ? info.total - start : 0;
            copyStreamLimited(read, write, info, false, start, limit, code);
            if (code == 0) {
                // A file that grew while it was read no longer is the file the
                // request announced.
                char probe = 0;
                // readFully gives 0 only at end of file; a byte or a read error both fail the
                // upload.
                if (readFully(fd, &probe, 1) != 0) code = ERR_NETWORK;
            }
            if (code != 0) {
                // Never end the chunked body as if it were complete: the server
                // must not take a cut or cancelled upload for the whole file.
                abortConnection(s);
                return ERR_NETWORK;
            }
            Poco::Net::HTTPResponse response;
            // The reply is read only after the whole body went out without error.
            std::istream& body = s.receiveResponse(response);
            if (!readWholeReply(body, response, reply)) return ERR_NETWORK;
            keep = replyLeavesConnectionOpen(response);
        }
        if (keep) lease->keep();
        return 0;
    } catch (...) {
        return ERR_NETWORK;
    }
}

// Returns the error found by checkError; otherwise takes the text of a non-null "result" as the
// new version and leaves version unchanged when it is absent or null.
int HttpClient::readUploadReply(const std::string& reply, std::string& version) {
    JsonTree tree;
    const int code = checkError(reply, tree);
    if (code != 0) return code;
    const JsonNode* result = JsonReader::findLabel(tree.get(), "result");
    if (result && result->child() && result->child()->type() != kJsonNull) {
        version = JsonReader::wideText(result);
    }
    return 0;
}

namespace {

// Request text for a whole-file upload, with the offset and full length the server is told.
std::string uploadText(const std::string& path, const std::string& version, const std::string& userId,
                       std::uint64_t offset, std::uint64_t fileLength, const std::string& token) {
    return "{\"method\":\"uploadFile\",\"params\":{\"filePath\":{path:'" + v(path) + "',\"version\":'" + v(version) +
           "'},\"userId\":\"" + v(userId) + "\",\"offset\":" + UInt64ToWString(offset) +
           ",\"fileLength\":" + UInt64ToWString(fileLength) + "},\"token\":\"" + v(token) + "\"}";
}

std::string patchText(const std::string& path, const std::string& version, const std::string& userId,
                      const std::string& token) {
    return "{\"method\":\"patchFile\",\"params\":" + tabs(3) + "{\"srcFilePath\":{\"path\":'" + v(path) +
           "',\"version\":'" + v(version) + "'},\"userId\":\"" + v(userId) + "\"},\"token\":\"" + v(token) + "\"}";
}

std::string groupUploadText(const std::string& path, const std::string& version, std::uint64_t fileLength,
                            std::uint64_t offset, const std::string& groupId, const std::string& token) {
    return "{\"method\":\"uploadFile4w\",\"token\":\"" + v(token) + "\",\"params\":" + tabs(7) +
           "{\"filePath\":{\"path\":'" + v(path) + "',\"version\":'" + v(version) + "'},\"fileLength\":\"" +
           UInt64ToWString(fileLength) + "\",\"offset\":\"" + UInt64ToWString(offset) + "\",\"groupId\":\"" +
           v(groupId) + "\"}}";
}

std::string blockUploadText(const std::string& path, const std::string& groupId, std::uint64_t offset, int fileLength,
                            int endOfFile, const std::string& token) {
    // A fileLength of 0 is sent as -1; other values, and endOfFile, as their unsigned 64-bit text.
    const std::string length = fileLength == 0 ? "-1" : intAsUInt64(fileLength);
    return "{\"method\":\"uploadFile4w\",\"params\":{\"filePath\":{path:'" + v(path) +
           "',\"version\":''},\"groupId\":\"" + v(groupId) + "\",\"client\":2,\"offset\":" + UInt64ToWString(offset) +
           ",\"fileLength\":" + length + ",\"endOfFile\":" + intAsUInt64(endOfFile) + "},\"token\":\"" + v(token) +
           "\"}";
}

std::string blockReadText(const std::string& path, const std::string& version, const std::string& ownerId,
                          const std::string& groupId, std::uint64_t offset, int readSize, const std::string& token) {
    return "{\"method\":\"openFile4w\",\"params\":" + tabs(7) + "{\"filePath\":{path:'" + v(path) + "',\"version\":'" +
           v(version) + "',\"ownerId\":'" + v(ownerId) + "'},\"groupId\":\"" + v(groupId) +
           "\",\"offset\":" + UInt64ToWString(offset) + ",\"readSize\":" + intAsUInt64(readSize) + "},\"token\":\"" +
           v(token) + "\"}";
}

}  // namespace

// Uploads a user's file; on success version receives the server's new version.
int HttpClient::uploadFile(const std::string& localPath, const std::string& serverPath, std::string& version,
                           std::uint64_t offset, std::uint64_t fileLength, const std::string& userId) {
    TransferInfo info;
    info.type = TRANSFER_UPLOAD;
    info.position = offset;
    info.total = fileLength;
    info.name = localPath;
    info.serverPath = serverPath;
    const TransferRequest what{
        {}, "uploadFile", uploadText(serverPath, version, userId, offset, fileLength, token), true};
    std::string reply;
    // The engine is chosen by the file's length; the offset reaches both the request text and
    // sendFile.
    const int code = sendFile(what, info, localPath, offset, fileLength >= kLargeFileSize, reply);
    if (code != 0) return code;
    return readUploadReply(reply, version);
}

// Sends a delta file for serverPath; its request names only the source path and version, and on
// success version is replaced from the reply.
int HttpClient::patchFile(const std::string& serverPath, const std::string& deltaPath, std::string& version,
                          std::uint64_t deltaLength, const std::string& userId) {
    TransferInfo info;
    info.type = TRANSFER_UPLOAD;
    info.total = deltaLength;
    info.name = deltaPath;
    info.serverPath = serverPath;
    const TransferRequest what{{}, "uploadFile", patchText(serverPath, version, userId, token), true};
    std::string reply;
    // Offset 0 with the stream engine: the whole delta file is always sent.
    const int code = sendFile(what, info, deltaPath, 0, false, reply);
    if (code != 0) return code;
    return readUploadReply(reply, version);
}

// Uploads a file into a group space and, on success, fills node from the reply's "fileInfo"
// object; node is left untouched when that is missing or not an object.
int HttpClient::uploadFile4w(const void* window, TransferProgress* progressRecord, FileNode& node,
                             const std::string& localPath, const std::string& serverPath, const std::string& version,
                             std::uint64_t fileLength, std::uint64_t offset, const std::string& groupId) {
    TransferInfo info;
    info.type = TRANSFER_GROUP_UPLOAD;
    info.position = offset;
    info.total = fileLength;
    info.name = localPath;
    info.serverPath = serverPath;
    info.window = window;
    info.progressRecord = progressRecord;
    const TransferRequest what{
        {}, "uploadFile", groupUploadText(serverPath, version, fileLength, offset, groupId, token), true};
    std::string reply;
    // The same engine choice as uploadFile, by length against kLargeFileSize.
    const int code = sendFile(what, info, localPath, offset, fileLength >= kLargeFileSize, reply);
    if (code != 0) return code;
    JsonTree tree;
    const int replyCode = checkError(reply, tree);
    if (replyCode != 0) return replyCode;
    const JsonNode* fileInfo = JsonReader::findLabel(tree.get(), "fileInfo");
    if (fileInfo && fileInfo->child() && fileInfo->child()->type() == kJsonObject) {
        readFileNode(fileInfo->child(), node, true);
    }
    return 0;
}

// Sends one block as a single chunk and returns the server's code for it; length 0 sends a request
// with no chunk.
int HttpClient::uploadFile4w(const std::string& serverPath, const char* data, std::uint64_t offset, int length,
                             const std::string& groupId, int fileLength, int endOfFile) {
    // A negative length, or a positive one without data, fails before any connection is made.
    if (length < 0 || (length > 0 && !data)) return ERR_NETWORK;
    const TransferRequest what{
        {}, "uploadFile4w", blockUploadText(serverPath, groupId, offset, fileLength, endOfFile, token), true};
    std::string reply;
    try {
        Poco::Net::HTTPRequest request;
        auto lease = openTransfer(what, request);
        Poco::Net::HTTPClientSession& session = lease->session();
        bool keep = false;
        {
            SessionStop::Running running(*stop_, session);
            if (!running.entered()) return ERR_NETWORK;
            session.sendRequest(request);
            if (length > 0) {
                // The block is copied into a frame with headroom before and two bytes after it,
                // the layout writeChunk requires.
                std::vector<char> frame(static_cast<std::size_t>(kFrameHeadroom + length + 2));
                std::memcpy(frame.data() + kFrameHeadroom, data, static_cast<std::size_t>(length));
                writeChunk(session, frame.data() + kFrameHeadroom, length, kFrameHeadroom);
            }
            Poco::Net::HTTPResponse response;
            std::istream& body = session.receiveResponse(response);
            if (!readWholeReply(body, response, reply)) return ERR_NETWORK;
            keep = replyLeavesConnectionOpen(response);
        }
        if (keep) lease->keep();
    } catch (...) {
        return ERR_NETWORK;
    }
    // checkError gives the result; the parsed tree is not used.
    JsonTree tree;
    const int code = checkError(reply, tree);
    return code;
}

// Reads up to readSize bytes of a group file at offset into buffer; count receives the bytes read,
// and stays 0 on any failure.
int HttpClient::openFile4w(const std::string& serverPath, const std::string& version, std::uint64_t offset,
                           const std::string& ownerId, const std::string& groupId, char* buffer, int readSize,
                           int& count) {
    count = 0;
    // A missing buffer or no room is reported as not sent, before any request.
    if (!buffer || readSize <= 0) return ERR_NOT_SENT;
    const TransferRequest what{
        {}, "downloadFile", blockReadText(serverPath, version, ownerId, groupId, offset, readSize, token), true};
    try {
        Poco::Net::HTTPRequest request;
        auto lease = openTransfer(what, request);
        Poco::Net::HTTPClientSession& session = lease->session();
        // The rest of a longer body is never read: the connection is not kept.
        SessionStop::Running running(*stop_, session);
        if (!running.entered()) return ERR_NETWORK;
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        const int serverCode = headerInt(response, "errorCode", 0);
        // The "result" header gives how many bytes the body holds; 0, a negative count or a server
        // error ends the read as not sent.
        const int announced = headerInt(response, "result", 0);
        if (serverCode != 0 || announced <= 0) return ERR_NOT_SENT;
        // Never more than the caller's buffer holds.
        const int wanted = announced < readSize ? announced : readSize;
        BodyReader reader(session, response, body);
        int got = 0;
        // Reads until wanted bytes arrived; a reader result of 0 or less ends the loop early.
        while (got < wanted) {
            const int n = reader(buffer + got, wanted - got);
            if (n <= 0) break;
            got += n;
        }
        // A body shorter than announced fails the read instead of returning part of the bytes.
        if (got < wanted) return ERR_NETWORK;
        count = got;
        return 0;
    } catch (...) {
        count = 0;
        return ERR_NETWORK;
    }
}

// Uploads a local file to a direct URL with the stream engine, starting at record.offset, and
// returns the server's code from the reply.
int HttpClient::uploadFileByUrl(UrlTransferRecord& record) {
    // Files at or above kLargeFileSize are refused, since this path never uses the large-file
    // engine.
    if (record.length >= kLargeFileSize) return ERR_NETWORK;
    TransferInfo info;
    info.type = TRANSFER_UPLOAD;
    info.position = record.offset;
    info.total = record.length;
    info.name = record.localPath;
    info.serverPath = record.serverPath;
    const TransferRequest what{record.url, {}, {}, false};
    std::string reply;
    const int code = sendFile(what, info, record.localPath, record.offset, false, reply);
    if (code != 0) return code;
    JsonTree tree;
    const int replyCode = checkError(reply, tree);
    return replyCode;
}
