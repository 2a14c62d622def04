#pragma once

#include <string>

#include "support/testserver/RequestContext.h"

namespace tavlo::test {

// "/file.action" apart from the transfers: heartbeat, listings, digests,
// folder and file operations, versions, links and published files. Each
// operation works under the state lock and answers after releasing it.
class FileActions {
public:
    static void handle(RequestContext& context);

    // What an operation answers: a code and, on success, the result value.
    struct Outcome {
        int code = 0;
        std::string result = "null";
        std::string message;
    };

private:
    static Outcome heartbeat(RequestContext& context);
    static Outcome listing(RequestContext& context, bool recursive);
    static Outcome folderTree(RequestContext& context);
    static Outcome digest(RequestContext& context);
    static Outcome makeDir(RequestContext& context);
    static Outcome removeList(RequestContext& context);
    static Outcome copy(RequestContext& context);
    static Outcome moveFile(RequestContext& context);
    static Outcome moveList(RequestContext& context);
    static Outcome properties(RequestContext& context);
    static Outcome historyVersions(RequestContext& context);
    static Outcome restoreVersion(RequestContext& context);
    static Outcome versionMaxNum(RequestContext& context);
    static Outcome addLink(RequestContext& context);
    static Outcome quitLink(RequestContext& context);
    static Outcome modifyLink(RequestContext& context);
    static Outcome deleteLink(RequestContext& context);
    static Outcome publishedList(RequestContext& context);
    static Outcome publish(RequestContext& context);
    static Outcome publishInfo(RequestContext& context);
};

}  // namespace tavlo::test
