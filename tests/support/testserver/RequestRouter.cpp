/*
 * Runs the requests of each connection one after another. For each one it reads the head, fills a
 * record from it and checks method, target, header fields, jsonParams and body framing. A request
 * that passes gets the next queued fault, then a token check, and then goes to the action class of
 * its endpoint; a failing one is answered with a violation. In every case the rest of the body is
 * drained and the record finished, and the loop goes on only while keep-alive holds and the
 * connection is open.
 */
#include "support/testserver/RequestRouter.h"

#include "support/testserver/FileActions.h"
#include "support/testserver/GroupActions.h"
#include "support/testserver/LenientJsonParser.h"
#include "support/testserver/MessageActions.h"
#include "support/testserver/ServerCodes.h"
#include "support/testserver/ShareActions.h"
#include "support/testserver/TransferActions.h"
#include "support/testserver/UserActions.h"

namespace tavlo::test {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

FaultPlan::RequestKind kindOf(const RequestContext& context) {
    if (context.isDownload()) return FaultPlan::RequestKind::Download;
    if (context.isUpload()) return FaultPlan::RequestKind::Upload;
    return FaultPlan::RequestKind::Call;
}

}  // namespace

void RequestRouter::serve(HttpConnection& connection) {
    for (;;) {
        HttpRequestHead head;
        std::string error;
        auto result = connection.readHead(head, error);
        // The peer closed between requests, so the loop ends without recording anything.
        if (result == HttpConnection::HeadResult::Closed) return;
        if (result == HttpConnection::HeadResult::Malformed) {
            // After a malformed head the position in the stream is unknown, so the connection is
            // not reused.
            rejectMalformedHead(connection, error);
            return;
        }
        if (!handle(connection, head) || connection.closed()) return;
    }
}

// A head that is not HTTP as expected (a line break inside a value, say):
// recorded as a violation and answered with status 400.
void RequestRouter::rejectMalformedHead(HttpConnection& connection, const std::string& error) {
    RequestRecord record;
    record.seq = core_.log().nextSeq();
    record.connection = connection.serial();
    record.violation = "malformed HTTP request: " + error;
    record.errorCode = codes::kMalformedRequest;
    std::string body = "{\"errorCode\":99999,\"errorMessage\":\"test server: malformed HTTP request\"}";
    // The head is written before the record is logged and the body after it, so a test that has
    // received the full answer always finds the record.
    connection.writeHead(400, {{"Content-Type", "application/json;charset=UTF-8"},
                               {"Content-Length", std::to_string(body.size())},
                               {"Connection", "close"}});
    core_.log().add(record);
    connection.writeText(body);
    connection.close();
}

void RequestRouter::fillRecord(const HttpConnection& connection, const HttpRequestHead& head, RequestRecord& record) {
    record.connection = connection.serial();
    record.httpMethod = head.method;
    record.target = head.target;
    record.headers = head.headers;
    // Absent header fields are stored as empty text; checkHeaders() reports them as missing later.
    record.headerMethod = head.find("method").value_or("");
    record.user = head.find("user").value_or("");
    record.userAgent = head.find("user-agent").value_or("");
    record.jsonParams = head.find("jsonParams").value_or("");
    record.chunked = head.chunked();
}

bool RequestRouter::handle(HttpConnection& connection, const HttpRequestHead& head) {
    RequestRecord record;
    record.seq = core_.log().nextSeq();
    record.arrived = std::chrono::steady_clock::now();
    fillRecord(connection, head, record);
    RequestContext context(core_, connection, head, record);
    context.keepAlive = head.keepAlive();

    std::string violation = checkRequest(context);
    // This runs before this record is in the log, so lastRead() sees only earlier requests.
    if (violation.empty()) noteReadsFollowed(record);
    if (!violation.empty()) {
        context.replyViolation(violation);
    } else if (!applyFault(context) && authenticate(context)) {
        dispatch(context);
    }
    // Draining whatever the handler left unread keeps the next request's head at the right place
    // on a keep-alive connection.
    if (!context.bodyDone() && !connection.closed()) context.finishBody();
    context.finish();
    return context.keepAlive && !connection.closed();
}

std::string RequestRouter::checkRequest(RequestContext& context) {
    RequestRecord& record = context.record;
    if (record.httpMethod != "POST") return "HTTP method " + record.httpMethod + " instead of POST";
    const std::string& base = core_.basePath();
    // Example: with base path "/api", the target "/api/user.action" yields the endpoint
    // "/user.action", which the catalog must know.
    if (!startsWith(record.target, base) || !MethodCatalog::instance().knowsEndpoint(record.target.substr(base.size())))
        return "unknown request target \"" + record.target + "\"";
    record.endpoint = record.target.substr(base.size());
    std::string fault = checkHeaders(context);
    if (fault.empty()) fault = checkJson(context);
    if (fault.empty()) fault = checkBody(context);
    return fault;
}

std::string RequestRouter::checkHeaders(RequestContext& context) {
    const HttpRequestHead& head = context.head;
    // All four fields must be present, whether or not the method takes a token.
    for (const char* name : {"method", "user", "user-agent", "jsonParams"})
        if (!head.has(name)) return std::string("header field \"") + name + "\" missing";
    const std::string& agent = context.record.userAgent;
    // The agent must start with the fixed prefix and end with a closing parenthesis; what lies
    // between is not checked.
    if (!startsWith(agent, "fenwix/1.3 (") || !endsWith(agent, ")"))
        return "user-agent \"" + agent + "\" is not \"fenwix/1.3 (...)\"";
    return {};
}

std::string RequestRouter::checkJson(RequestContext& context) {
    RequestRecord& record = context.record;
    LenientJsonParser parser;
    if (!parser.parse(record.jsonParams, record.params)) return "jsonParams not readable: " + parser.error();
    record.parsed = true;
    const JsonValue* method = record.params.isObject() ? record.params.find("method") : nullptr;
    if (!method || !method->isString()) return "jsonParams has no \"method\" text";
    record.jsonMethod = method->text();
    bool mismatch = false;
    // find() returns null for an unknown method and sets mismatch when the method is known but the
    // header method field differs from the catalog's, so the two cases get separate messages.
    context.method = MethodCatalog::instance().find(record.endpoint, record.jsonMethod, record.headerMethod, mismatch);
    if (!context.method) return "unknown method \"" + record.jsonMethod + "\" on " + record.endpoint;
    if (mismatch)
        return "header method \"" + record.headerMethod + "\" but \"" + context.method->headerMethod +
               "\" expected for " + record.jsonMethod;
    std::string fault = MethodCatalog::check(*context.method, record.params);
    if (!fault.empty()) return fault;
    // For token methods, the header user field has to equal params token exactly.
    if (context.method->needsToken) {
        const std::string& token = record.params.find("token")->text();
        if (record.user != token) return "header user \"" + record.user + "\" differs from the token \"" + token + "\"";
    }
    return {};
}

// Calls and downloads carry no body bytes; transfers use chunked encoding.
std::string RequestRouter::checkBody(RequestContext& context) {
    const bool transfer = context.method->transfer != MethodCatalog::Transfer::None;
    // Uploads and downloads both need chunked framing, but only uploads keep their body for the
    // handler.
    if (transfer && !context.head.chunked()) return "transfer request without Transfer-Encoding: chunked";
    if (context.isUpload()) return {};
    // Every other request is drained now; a violation noted while reading becomes the request's
    // fault, and any body byte at all is one.
    context.finishBody();
    if (!context.record.violation.empty()) return context.record.violation;
    if (context.record.bodyBytes > 0)
        return "request body of " + std::to_string(context.record.bodyBytes) + " bytes where none belongs";
    return {};
}

void RequestRouter::noteReadsFollowed(RequestRecord& record) {
    std::vector<std::string> paths;
    // Only these four methods name paths; any other method leaves readsFollowed empty.
    if (record.jsonMethod == "removeToRecycleBin") {
        if (const JsonValue* list = record.params.at("params.pathList")) {
            for (const auto& item : list->items()) {
                if (const JsonValue* path = item.find("path")) paths.push_back(path->text());
            }
        }
    } else if (record.jsonMethod == "uploadFile") {
        paths.push_back(record.param("params.filePath.path"));
    } else if (record.jsonMethod == "patchFile") {
        paths.push_back(record.param("params.srcFilePath.path"));
    } else if (record.jsonMethod == "copy") {
        // The copy target is the destination folder text followed directly by the file name, e.g.
        // "/docs/" and "a.txt" give "/docs/a.txt".
        paths.push_back(record.param("params.destPath") + record.param("params.destFileName"));
    }
    // Each entry pairs a path with the seq of this sender's latest read of it, or 0 when there was
    // none.
    for (const auto& path : paths) record.readsFollowed.emplace_back(path, core_.log().lastRead(record.user, path));
}

bool RequestRouter::applyFault(RequestContext& context) {
    FaultPlan& faults = core_.faults();
    // The fault is taken by the JSON method name (the header one when that is empty) and by kind:
    // call, upload or download.
    context.fault = faults.take(RequestLog::methodOf(context.record), kindOf(context));
    context.record.fault = FaultPlan::describe(context.fault);
    switch (context.fault.kind) {
    case FaultPlan::Kind::Stall: faults.stall(context.fault); return false;
    case FaultPlan::Kind::Drop: context.closeWithoutReply(); return true;
    case FaultPlan::Kind::Fail: context.replyError(context.fault.errorCode, "injected failure"); return true;
    case FaultPlan::Kind::Raw: context.replyRaw(context.fault.raw); return true;
    default: return false;  // cut and omitted header are applied by the transfer
    }
}

// The header user field serves as the token; checkJson() already required it to equal the params
// token.
bool RequestRouter::authenticate(RequestContext& context) {
    if (!context.method->needsToken) return true;
    std::lock_guard<std::mutex> lock(core_.mutex());
    context.user = core_.accounts().byToken(context.record.user);
    if (context.user) return true;
    context.replyError(codes::kBadToken, "token unknown or expired");
    return false;
}

void RequestRouter::dispatch(RequestContext& context) {
    const std::string& endpoint = context.record.endpoint;
    // The endpoint decides first; among the remaining endpoints, transfer methods and preprocess
    // go to the transfer actions and everything else to the file actions.
    if (endpoint == "/system.action" || endpoint == "/user.action" || endpoint == "/ldap.action")
        UserActions::handle(context);
    else if (endpoint == "/shared.action") ShareActions::handle(context);
    else if (endpoint == "/message.action") MessageActions::handle(context);
    else if (endpoint == "/shareGroup.action") GroupActions::handle(context);
    else if (context.method->transfer != MethodCatalog::Transfer::None || context.record.jsonMethod == "preprocess")
        TransferActions::handle(context);
    else FileActions::handle(context);
}

}  // namespace tavlo::test
