#pragma once

#include "support/testserver/RequestContext.h"

namespace tavlo::test {

// "/shareGroup.action": the group spaces of the caller, their listing and
// operations, and the group transfers (block read openFile4w, block upload
// and whole-file upload uploadFile4w, download).
class GroupActions {
public:
    static void handle(RequestContext& context);

private:
    static void groups(RequestContext& context);
    static void operation(RequestContext& context);
    static void preprocess(RequestContext& context);
    static void blockRead(RequestContext& context);
    static void blockUpload(RequestContext& context);
    static void wholeUpload(RequestContext& context);
    static void download(RequestContext& context);
    // The group's space for the caller, or an answered refusal.
    static SpaceStore* space(RequestContext& context);
};

}  // namespace tavlo::test
