#pragma once

// What a task does, and so which queue and which service carries it out.
// The values are fixed: producers and services agree on them.
enum TaskType : int {
    TASK_MAKEDIR = 0,            // create the folder on the server        (operation queue)
    TASK_UNUSED_1 = 1,           // not used                                (operation queue)
    TASK_UPLOAD = 2,             // upload a new file                       (upload queue)
    TASK_UPDATE = 3,             // upload a changed file                   (upload queue)
    TASK_MOVE = 4,               // move or rename on the server            (operation queue)
    TASK_REMOVE = 5,             // delete on the server (recycle bin)      (operation queue)
    TASK_DELETE_LOCAL_DIR = 6,   // delete a local folder                   (operation queue)
    TASK_DELETE_LOCAL_FILE = 7,  // delete a local file                     (operation queue)
    TASK_DOWNLOAD = 8,           // download a file                         (download queue)
    TASK_DOWNLOAD_DIR = 9,       // create a local folder                   (operation queue)
    TASK_DOWNLOAD_NOTIFY = 10,   // download to a chosen file and notify    (download queue)
    TASK_DOWNLOAD_UNPACK = 11,   // download and unpack an archive          (download queue)
    TASK_COPY_LOCAL = 12,        // copy a local file                       (operation queue)
    TASK_COPY_REMOTE = 13,       // copy a file on the server               (operation queue)
    TASK_DEL_BATCH = 14,         // delete many items on the server         (operation queue)
    TASK_MOV_BATCH = 15,         // move many items on the server (BatchTask) (operation queue)
    TASK_LOCAL_MOVE = 16,        // move the local copy                     (operation queue)
    TASK_MARKER = 17,            // marker; the operation service drops it  (operation queue)
};
