#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/testserver/RequestContext.h"

namespace tavlo::test {

// The transfers of "/file.action": preprocess, whole-file upload, delta
// upload (patchFile) and download. The bytes move outside the state lock;
// an upload is committed as a new version only when its body ended
// properly with exactly the announced length, and a body cut off by the
// connection is kept for a resumed upload.
class TransferActions {
public:
    static void handle(RequestContext& context);

    // One upload body to receive into a space.
    struct UploadPlan {
        SpaceStore* space = nullptr;
        std::string path;
        std::string basis;                      // the version the upload replaces
        std::uint64_t length = 0;               // the file's length (key of the held bytes)
        std::uint64_t startAt = 0;              // where this body's bytes go
        std::optional<std::uint64_t> expected;  // announced body length, if any
        bool commit = true;                     // commit when the body is complete
    };
    // Receives the body. The new version (or "" when not committing) on
    // success; nothing when the request was answered or closed already.
    static std::optional<std::string> receiveUpload(RequestContext& context, const UploadPlan& plan);
    // Sends `length` bytes of the open file from `offset` after a success
    // head, honouring a cut fault; closes nothing but the connection.
    static void sendRange(RequestContext& context, int fd, std::uint64_t offset, std::uint64_t length,
                          std::uint64_t announced,
                          const std::vector<std::pair<std::string, std::string>>& extraHeaders = {});
    // Opens the file of `version` of `path` (the current one when the
    // version is unknown); -1 when the file is missing. Under the state lock.
    static int openVersion(SpaceStore& space, const std::string& path, const std::string& version);
    // 0, 60087 or 60001 for an upload of `length` bytes to `path`.
    static int quotaCheck(const TestAccount& account, SpaceStore& space, const std::string& path, std::uint64_t length);

private:
    static void preprocess(RequestContext& context);
    static void upload(RequestContext& context);
    static void patch(RequestContext& context);
    static void download(RequestContext& context);
};

}  // namespace tavlo::test
