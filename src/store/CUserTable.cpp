/*
 * Saves and loads rows of the users table, SaveUser as a delete and an insert inside one
 * transaction on its own open connection.
 */
#include "store/CUserTable.h"

#include <sqlite3.h>

#include "store/DbStatements.h"

CUserTable::~CUserTable() = default;

bool CUserTable::SaveUser(const UserRecord& record) {
    if (!OpenDb()) {
        return false;
    }
    // The delete and the insert commit together: another connection taking
    // the file between them would otherwise leave the user with no saved
    // password at all.
    bool saved = StepChange("begin immediate", {});
    if (saved) {
        // The delete's result is not checked; the insert and the commit alone decide the outcome.
        StepChange("delete from users where name=?1", {SqlValue(record.name)});
        // The password's bytes are stored as a blob, so embedded zero bytes survive.
        const std::vector<unsigned char> bytes(record.password.begin(), record.password.end());
        saved =
            StepChange("insert into users values(?1,?2,'1989-5-4');", {SqlValue(record.name), SqlValue::Blob(bytes)}) &&
            StepChange("commit", {});
        if (!saved) {
            // The rollback also brings back the deleted row.
            StepChange("rollback", {});
        }
    }
    CloseDb();
    return saved;
}

bool CUserTable::LoadUsers(std::vector<UserRecord>& users) {
    const QueryResult result = RunQuery("select * from users", {}, [&users](sqlite3_stmt* row) {
        UserRecord record;
        record.name = ColumnText(row, 0);
        const void* blob = sqlite3_column_blob(row, 1);
        const int length = sqlite3_column_bytes(row, 1);
        // A NULL or empty blob leaves the password empty.
        if (blob != nullptr && length > 0) {
            record.password.assign(static_cast<const char*>(blob), static_cast<std::size_t>(length));
        }
        users.push_back(std::move(record));
    });
    return result.prepared && result.completed;
}
