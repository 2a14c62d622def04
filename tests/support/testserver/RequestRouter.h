#pragma once

#include "support/testserver/HttpConnection.h"
#include "support/testserver/RequestContext.h"
#include "support/testserver/ServerCore.h"

namespace tavlo::test {

// Serves the requests of one connection: checks each strictly (path,
// header fields, the jsonParams text against the method table, token,
// body framing), applies a queued fault, hands it to the handler of its
// endpoint and records it with what was answered.
class RequestRouter {
public:
    explicit RequestRouter(ServerCore& core) : core_(core) {}

    void serve(HttpConnection& connection);

private:
    bool handle(HttpConnection& connection, const HttpRequestHead& head);
    void rejectMalformedHead(HttpConnection& connection, const std::string& error);
    static void fillRecord(const HttpConnection& connection, const HttpRequestHead& head, RequestRecord& record);
    std::string checkRequest(RequestContext& context);
    std::string checkHeaders(RequestContext& context);
    std::string checkJson(RequestContext& context);
    std::string checkBody(RequestContext& context);
    void noteReadsFollowed(RequestRecord& record);
    bool applyFault(RequestContext& context);
    bool authenticate(RequestContext& context);
    void dispatch(RequestContext& context);

    ServerCore& core_;
};

}  // namespace tavlo::test
