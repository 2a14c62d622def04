#pragma once

// Listing replies made by hand, for the tests that hand the engine a listing
// the test server would never send (names that climb out of the folder,
// names that differ only in case).
#include <cstddef>
#include <string>
#include <vector>

#include "support/testserver/TestServerRecords.h"

namespace tavlo::test {

// A listing reply with the given entries (JSON objects).
inline RawReply Listing(const std::vector<std::string>& entries) {
    std::string body = R"({"errorCode":0,"result":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
    body += "]}";
    return RawReply{.status = 200, .body = body};
}

// A file's entry in a listing reply (3 bytes), made on the server at
// `createTime` when given.
inline std::string FileEntry(const std::string& path, const std::string& version = "1",
                             const std::string& createTime = {}) {
    return R"({"name":"n","diskPath":")" + path + R"(","folder":false,"size":3,)" +
           (createTime.empty() ? std::string() : R"("createTime":")" + createTime + R"(",)") +
           R"("modifyTime":"2026-01-01 00:00:00","vsesionNumber":")" + version + R"(","link":false})";
}

}  // namespace tavlo::test
