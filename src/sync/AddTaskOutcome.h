#pragma once

// Why SyncArg::addTask queued a task or not.
enum class AddTaskOutcome {
    kQueued,         // the task was pushed
    kNoQueue,        // the queue for its type is not set (before the first start)
    kAlreadyQueued,  // a task with the same key is queued
    // A task is queued whose key differs from this one only in the case of
    // A to Z ("/a.txt" and "/A.txt"): two local names that the state table
    // cannot tell apart. Reported, and the second is left alone.
    kCaseClash,
};
