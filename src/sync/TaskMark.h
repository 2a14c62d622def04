#pragma once

// What a service marks on a task's state row when the task starts, fails or
// ends well (QueueService::markTransferState and the services' own
// markFileState).
enum class TaskMark : int {
    // The task ended well: the row is in sync at the task's version.
    Done = 0,
    // The task failed: the row takes the service's failed state.
    Failed = 1,
    // The task starts: the row takes the service's running state.
    Running = 2,
};
