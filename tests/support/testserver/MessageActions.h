#pragma once

#include "support/testserver/RequestContext.h"

namespace tavlo::test {

// "/message.action": the inbox ({"total":N,"list":[...]}, the same reply
// for the client's count, list and page requests) and one message.
class MessageActions {
public:
    static void handle(RequestContext& context);

private:
    static void inbox(RequestContext& context);
    static void message(RequestContext& context);
};

}  // namespace tavlo::test
