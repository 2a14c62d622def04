#pragma once

#include <cstdint>
#include <string>

#include "support/testserver/FaultPlan.h"
#include "support/testserver/HttpConnection.h"
#include "support/testserver/MethodCatalog.h"
#include "support/testserver/ServerCore.h"

namespace tavlo::test {

// One request on its way through the server: what arrived, who sent it,
// the fault it is to suffer, and the ways to answer it. Every answer goes
// through here, so the record always says what was replied.
class RequestContext {
public:
    RequestContext(ServerCore& core, HttpConnection& connection, const HttpRequestHead& head, RequestRecord& record);

    ServerCore& core;
    HttpConnection& connection;
    const HttpRequestHead& head;
    RequestRecord& record;
    const MethodCatalog::Method* method = nullptr;
    UserEntry* user = nullptr;  // the caller, once its token was accepted
    FaultPlan::Fault fault;     // the fault this request suffers
    bool keepAlive = true;

    // Parameters below "params" by dotted path.
    std::string text(const std::string& dotted) const;
    std::uint64_t number(const std::string& dotted) const;
    const JsonValue* param(const std::string& dotted) const;

    // Reads the request body into `sink` (at most `limit` bytes) and notes
    // its size and timing in the record.
    HttpConnection::BodyResult readBody(const HttpConnection::Sink& sink, std::uint64_t limit = UINT64_MAX);
    // Reads and drops what is left of the body (before an early answer).
    void finishBody();
    bool bodyDone() const { return bodyDone_; }

    // Success: {"errorCode":0,"errorMessage":"","result":resultJson,extra}.
    void replyOk(const std::string& resultJson = "null", const std::string& extraMembers = "");
    // An error; for download methods in the errorCode header field.
    void replyError(int code, const std::string& message);
    // A malformed or unexpected request: recorded, answered with 99999.
    void replyViolation(const std::string& what);
    // Notes a violation without answering (the answer follows separately).
    void noteViolation(const std::string& what);
    void replyRaw(const RawReply& reply);
    // Download success head: errorCode 0 (unless a fault omits it), the
    // body length, and any extra fields.
    bool writeDownloadHead(std::uint64_t length, const std::vector<std::pair<std::string, std::string>>& extra = {});
    // Ends the exchange without a reply.
    void closeWithoutReply();

    // Puts the record into the log before the answer goes out (once);
    // finish() brings it up to date afterwards.
    void publish();
    void finish();

    bool isDownload() const { return method && method->transfer == MethodCatalog::Transfer::Download; }
    bool isUpload() const { return method && method->transfer == MethodCatalog::Transfer::Upload; }

private:
    void writeJson(int status, const std::string& body, const std::vector<std::pair<std::string, std::string>>& extra);

    void spoil(int status, const std::string& body, std::vector<std::pair<std::string, std::string>> fields);

    bool bodyDone_ = false;
    bool published_ = false;
};

}  // namespace tavlo::test
