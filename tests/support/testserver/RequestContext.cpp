/*
 * Carries one HTTP request through the test server: it reads parameters from the parsed request
 * record, reads or drains the body once, writes the reply and logs the record. Each reply path
 * except writeDownloadHead drains any unread body first. Every path calls publish before writing
 * the head, so the log holds the record even when the write fails. publish adds the record at most
 * once, and finish later updates that entry with whatever changed afterwards. A planned fault can
 * turn a JSON reply into a dropped, cut or unreadable one, or leave errorCode out of a download
 * head.
 */
#include "support/testserver/RequestContext.h"

#include <algorithm>

#include "support/testserver/ReplyText.h"
#include "support/testserver/ServerCodes.h"

namespace tavlo::test {

RequestContext::RequestContext(ServerCore& core, HttpConnection& connection, const HttpRequestHead& head,
                               RequestRecord& record)
    : core(core), connection(connection), head(head), record(record) {}

// Parameters live in record.params under keys prefixed "params.", so "filePath.path" looks up
// "params.filePath.path".
const JsonValue* RequestContext::param(const std::string& dotted) const { return record.params.at("params." + dotted); }

std::string RequestContext::text(const std::string& dotted) const {
    const JsonValue* value = param(dotted);
    return value ? value->text() : std::string();
}

// A missing value and one that asUInt64 cannot give both read as 0, so callers cannot tell 0 from
// absent.
std::uint64_t RequestContext::number(const std::string& dotted) const {
    const JsonValue* value = param(dotted);
    auto parsed = value ? value->asUInt64() : std::nullopt;
    return parsed.value_or(0);
}

// Marks the body done whatever the outcome, and copies the byte count, time and completeness into
// the record. Any result but Complete turns keep-alive off, since unread body bytes would sit in
// front of the next request. A Malformed framing also notes a violation.
HttpConnection::BodyResult RequestContext::readBody(const HttpConnection::Sink& sink, std::uint64_t limit) {
    HttpConnection::BodyStats stats;
    auto result = connection.readBody(head, sink, stats, limit);
    bodyDone_ = true;
    record.bodyBytes = stats.bytes;
    record.bodySeconds = stats.seconds;
    record.bodyComplete = result == HttpConnection::BodyResult::Complete;
    if (result != HttpConnection::BodyResult::Complete) keepAlive = false;
    if (result == HttpConnection::BodyResult::Malformed) noteViolation("malformed request body framing");
    return result;
}

void RequestContext::finishBody() {
    if (bodyDone_) return;
    // Drains an unread body through a sink that accepts and discards each chunk, so no reply is
    // written while request bytes remain; a handler that already called readBody is left alone.
    readBody([](const char*, std::size_t) { return true; });
}

void RequestContext::writeJson(int status, const std::string& body,
                               const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> fields = extra;
    fields.emplace_back("Content-Type", "application/json;charset=UTF-8");
    fields.emplace_back("Content-Length", std::to_string(body.size()));
    // An AfterWork fault diverts here, before the Connection field is added; spoil adds its own
    // "close".
    if (fault.kind == FaultPlan::Kind::AfterWork) {
        spoil(status, body, fields);
        return;
    }
    fields.emplace_back("Connection", keepAlive ? "Keep-Alive" : "close");
    // The record is logged before writing, and the body is sent only when the head went out.
    publish();
    if (connection.writeHead(status, fields)) connection.writeText(body);
}

// The work is done (stored, moved, removed); the client learns nothing
// sound of it.
void RequestContext::spoil(int status, const std::string& body,
                           std::vector<std::pair<std::string, std::string>> fields) {
    // The fault is cleared before acting, so it fires once for this context and any later reply
    // takes the normal path.
    const FaultPlan::Spoil how = fault.afterWork;
    fault = FaultPlan::Fault();
    keepAlive = false;
    fields.emplace_back("Connection", "close");
    switch (how) {
    case FaultPlan::Spoil::Drop: closeWithoutReply(); return;
    case FaultPlan::Spoil::Cut:
        publish();
        // Content-Length still states the full size while only half the body is sent, e.g. 40 of
        // 80 bytes; then the connection closes.
        if (connection.writeHead(status, fields)) connection.writeBytes(body.data(), body.size() / 2);
        connection.close();
        return;
    case FaultPlan::Spoil::Unreadable: {
        const std::string garbage = "<html>proxy error</html>";
        for (auto& field : fields) {
            // Content-Length is rewritten to the 24 bytes of the HTML text. The JSON Content-Type
            // stays, and the status is 200 whatever the handler intended.
            if (field.first == "Content-Length") field.second = std::to_string(garbage.size());
        }
        publish();
        if (connection.writeHead(200, fields)) connection.writeText(garbage);
        connection.close();
        return;
    }
    }
}

void RequestContext::replyOk(const std::string& resultJson, const std::string& extraMembers) {
    finishBody();
    record.errorCode = 0;
    writeJson(200, EnvelopeText(0, "", resultJson, extraMembers), {});
}

void RequestContext::replyError(int code, const std::string& message) {
    finishBody();
    record.errorCode = code;
    std::vector<std::pair<std::string, std::string>> extra;
    // Downloads answer in the header; so does a download request that failed
    // its checks before its method was known.
    if (isDownload() || (!method && record.headerMethod == "downloadFile"))
        extra.emplace_back("errorCode", std::to_string(code));
    writeJson(200, EnvelopeText(code, message), extra);
}

void RequestContext::noteViolation(const std::string& what) {
    // Keeps a "; "-joined list of distinct notes: "a" then "b" gives "a; b". A note already
    // contained in the text, even as part of a longer note, is not added again.
    if (record.violation.empty()) record.violation = what;
    else if (record.violation.find(what) == std::string::npos) record.violation += "; " + what;
}

void RequestContext::replyViolation(const std::string& what) {
    noteViolation(what);
    replyError(codes::kMalformedRequest, "test server: " + what);
}

// Sends a scripted reply and always closes the connection. A non-negative cutAfter shorter than
// the body sends only that many bytes under the full Content-Length, e.g. 10 of 100, and then
// closes.
void RequestContext::replyRaw(const RawReply& reply) {
    finishBody();
    keepAlive = false;
    std::vector<std::pair<std::string, std::string>> fields = reply.headers;
    fields.emplace_back("Content-Length", std::to_string(reply.body.size()));
    fields.emplace_back("Connection", "close");
    publish();
    if (!connection.writeHead(reply.status, fields)) return;
    std::size_t length = reply.body.size();
    if (reply.cutAfter >= 0) length = std::min<std::size_t>(length, static_cast<std::size_t>(reply.cutAfter));
    connection.writeBytes(reply.body.data(), length);
    if (length < reply.body.size()) connection.close();
}

// Returns whether the head was written, so the caller streams the content only then; an
// OmitErrorCode fault leaves out the errorCode header.
bool RequestContext::writeDownloadHead(std::uint64_t length,
                                       const std::vector<std::pair<std::string, std::string>>& extra) {
    record.errorCode = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    if (fault.kind != FaultPlan::Kind::OmitErrorCode) fields.emplace_back("errorCode", "0");
    for (const auto& field : extra) fields.push_back(field);
    fields.emplace_back("Content-Type", "application/octet-stream");
    fields.emplace_back("Content-Length", std::to_string(length));
    fields.emplace_back("Connection", keepAlive ? "Keep-Alive" : "close");
    publish();
    return connection.writeHead(200, fields);
}

void RequestContext::closeWithoutReply() {
    keepAlive = false;
    publish();
    connection.close();
}

void RequestContext::publish() {
    if (published_) return;
    published_ = true;
    core.log().add(record);
}

// A record already published while replying is updated in the log with later changes; otherwise it
// is added now.
void RequestContext::finish() {
    if (published_) core.log().update(record);
    else publish();
}

}  // namespace tavlo::test
