#pragma once

#include <string>

class CLocalDb;
class CSyncClient;

// What the backup windows work with: the user database that holds the
// plans, the logged-in user whose plans they are, and the engine facade
// for the server's backup space. The program passes the process-wide ones;
// tests pass their own.
struct BackupSession {
    CLocalDb* userDb = nullptr;
    std::string userName;
    CSyncClient* client = nullptr;

    // The account's version limit (versionMaxNum), 0 when it cannot be read:
    // the session's account, else asked of the server (so a window calls it
    // off the window thread).
    int VersionLimit() const;
};
