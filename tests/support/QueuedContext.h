#pragma once

#include "sync/SyncArg.h"
#include "sync/TaskQueue.h"

namespace tavlo::test {

// A sync context of its own with the four task queues set, as startSync
// leaves the program's context.
struct QueuedContext {
    TaskQueue operations;
    TaskQueue uploads;
    TaskQueue downloads;
    TaskQueue failed;
    SyncArg context;

    QueuedContext() { context.setQueues(&operations, &uploads, &downloads, &failed); }
};

}  // namespace tavlo::test
