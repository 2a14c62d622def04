#pragma once

#include <vector>

#include "store/CFenwixDbBase.h"
#include "store/UserRecord.h"

// Statements of the users table of user.db3 (saved login passwords). The
// table's three columns are read and written by position: name (text),
// password (blob), a date text.
class CUserTable : public CFenwixDbBase {
public:
    CUserTable() = default;
    ~CUserTable() override;

    // Replaces the user's row by one holding `record`, so a user has at most
    // one row. True when the new row was stored; on failure the earlier row
    // stays as it was.
    bool SaveUser(const UserRecord& record);
    // Appends a record for every row. True when the query ran to its end.
    bool LoadUsers(std::vector<UserRecord>& users);
};
