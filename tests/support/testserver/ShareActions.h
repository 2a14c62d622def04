#pragma once

#include "support/testserver/RequestContext.h"

namespace tavlo::test {

// "/shared.action": the shares the caller made (getMySharedList) and the
// shares other users gave the caller (getOtherSharedList).
class ShareActions {
public:
    static void handle(RequestContext& context);
};

}  // namespace tavlo::test
