#pragma once

// The kinds of local change the change collector records and forwards.
enum ChangeKind : int {
    CREATEDIR = 1,
    CREATEFILE = 2,
    UPDATEFILE = 3,
    RENAMEFILE = 4,
    DELETEFILE = 5,
    MOVEFILE = 6,
    BATCHDEL = 7,
    MOVBATCH = 8,
};
