/*
 * Implements RequestRecord's lookups (headers by case-insensitive name, parameters by dotted path,
 * readsFollowed entries by path) and builds a deeply nested raw reply.
 */
#include "support/testserver/TestServerRecords.h"

#include <strings.h>

namespace tavlo::test {

std::string RequestRecord::header(const std::string& name) const {
    // With duplicate headers the first match wins; strcasecmp compares letters without regard to
    // case.
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

bool RequestRecord::hasHeader(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return true;
    return false;
}

std::string RequestRecord::param(const std::string& dottedPath) const {
    // params is null when jsonParams was not parsed, so at() finds nothing and the result is
    // empty.
    const JsonValue* value = params.at(dottedPath);
    return value ? value->text() : std::string();
}

std::uint64_t RequestRecord::readFollowed(const std::string& path) const {
    for (const auto& [named, seq] : readsFollowed) {
        // The first entry for the path wins; a 0 result cannot tell an unread path from one that
        // has no entry.
        if (named == path) return seq;
    }
    return 0;
}

RawReply RawReply::deeplyNested(int depth) {
    RawReply reply;
    reply.body = "{\"errorCode\":0,\"result\":";
    // For depth 2 the body is {"errorCode":0,"result":[[]]}.
    reply.body.append(static_cast<std::size_t>(depth), '[');
    reply.body.append(static_cast<std::size_t>(depth), ']');
    reply.body += '}';
    return reply;
}

}  // namespace tavlo::test
