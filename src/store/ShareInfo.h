#pragma once

#include <string>

// A share the client knows: a row of the share table, and the element of the
// server's share lists. The table's [type] column is not a field: it is 2
// for a row with an owner and 1 for a row without one.
struct ShareInfo {
    std::string userId = "-1";  // column userId; "" in rows of the user's own shares
    std::string shareId;        // column shareId: the server's id of the share
    std::string shareName;      // column shareName: alias or last path component
    std::string path;           // column path: the shared folder's server path
    std::string owner;          // column user: the sharing user ("" for own shares)
    std::string remark;         // not stored
    std::string createDate;     // not stored: as the server sends it
    int limit = 0;              // column attr: access granted (1 writable)
    int continueFlag = 0;       // column continue: the server's "continues"
    int pauseFlag = 0;          // not stored: the server's "ispause"
    int fileType = 0;           // not stored: the server's "fileType"
    std::string ownerGroup;     // not stored: the owner's group
};
