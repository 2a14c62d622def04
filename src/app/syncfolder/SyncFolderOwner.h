#pragma once

#include <string>

// The account and server a sync folder belongs to, kept in the folder's
// state database (table "owner", one row). A folder's state rows only make
// sense against the space they were made with: synced with another account
// or server, every in-sync row would read as a local delete. So a folder is
// used only by the account and server recorded in it.
class SyncFolderOwner {
public:
    enum class Verdict {
        Free,        // no state database, or one without an owner: usable, not yet claimed
        Mine,        // recorded for this account and server
        Other,       // recorded for another account or server: never synced here
        Unknown,     // the state database exists but cannot be read
        Incomplete,  // a copy of a sync folder that was never completed: never synced here
    };

    // The server's identity from an endpoint base such as site.ini's
    // ip_server: scheme dropped, lower case, no trailing "/".
    static std::string ServerIdentity(const std::string& ipServer);

    // Compares the folder's record with the account (user names and server
    // identities without regard to ASCII case).
    static Verdict Check(const std::string& syncFolder, const std::string& user, const std::string& server);

    // Records the account and server in the folder's state database
    // (creating the table; the database folder must exist). True when
    // written.
    static bool Claim(const std::string& syncFolder, const std::string& user, const std::string& server);

    // The recorded user and server; false when none is recorded.
    static bool Read(const std::string& syncFolder, std::string& user, std::string& server);

    // The message for a folder of another account or server.
    static std::string OtherOwnerMessage(const std::string& syncFolder);

    // A copy of a sync folder carries the state database, owner included,
    // of the original; until the copy is complete and checked its rows may
    // name files that never arrived (and a check would take them for local
    // deletes). The copy is marked before its first file is written and the
    // mark is removed only once the copy is found equal to the original; a
    // marked folder checks as Incomplete. Both are flushed to disk before
    // they return. True when done.
    static bool MarkCopyIncomplete(const std::string& syncFolder);
    static bool ClearCopyIncomplete(const std::string& syncFolder);
    static bool IsIncompleteCopy(const std::string& syncFolder);
    // The mark's path (in the folder's hidden data folder).
    static std::string IncompleteMarkPath(const std::string& syncFolder);

    // The message for an incomplete copy.
    static std::string IncompleteCopyMessage(const std::string& syncFolder);
};
