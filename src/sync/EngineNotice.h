#pragma once

// Codes of the notices the engine sends the window about its own faults: a
// TransferStatus of type 4 through SyncArg::notifyTransfer, the way the
// services send their task notices (codes 1, 2, 3, 10, 11 and -1). Each
// tells of a fault the engine recovers from by itself; the window keeps it
// as its latest notice. The sender never waits for the window.
enum EngineNotice : int {
    // A service's loop ended with an error; the service starts again after
    // a pause that grows with each failure in a row. Path: the service's
    // name ("check", "operation", "upload", "download", "backup").
    kNoticeServiceRestarting = 20,
    // Local changes below the path may have been missed (the folder watcher
    // failed, its event queue overflowed, or a forwarding pass failed): the
    // next check compares the whole tree.
    kNoticeLocalChangesLost = 21,
    // A forwarding pass of the posting thread failed; the thread goes on
    // after its idle pause. Path: empty.
    kNoticeForwardingFailed = 22,
    // An item of the sync folder is not sent and stays as it is: its name
    // cannot go to the server (not UTF-8, a control character, a
    // backslash), or it is a symbolic link that is no linked folder, which
    // is never followed. Told once per path while sync runs.
    kNoticeItemKeptLocal = 23,
};
