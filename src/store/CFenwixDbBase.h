#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/CDbLock.h"
#include "store/SqlValue.h"

struct sqlite3;
struct sqlite3_stmt;

// Base of every table class: one connection to one database file and the
// lock that is held while the connection is open.
//
// A table object lives for one operation: the caller sets dbPath, runs one
// statement method and destroys the object. Every statement opens the file,
// runs and closes it again; there are no transactions and no prepared
// statement outlives its operation. No busy time-out is set, so a statement
// that meets another connection's write lock fails at once (a table that
// needs one sets it on `connection` after OpenDb).
class CFenwixDbBase {
public:
    // What a query did: whether it prepared (and bound), whether its rows
    // were read without an error, and how many rows the reader was given.
    struct QueryResult {
        bool prepared = false;
        bool completed = false;
        int rows = 0;
    };
    // Called once per result row with the stepped statement.
    using RowReader = std::function<void(sqlite3_stmt*)>;

    CFenwixDbBase();
    virtual ~CFenwixDbBase();
    CFenwixDbBase(const CFenwixDbBase&) = delete;
    CFenwixDbBase& operator=(const CFenwixDbBase&) = delete;

    // Enters the lock and opens dbPath (read-write, created when missing).
    // True: the lock is held and `connection` is open until CloseDb. False:
    // the lock is left and `connection` is null. An empty dbPath opens
    // nothing and fails (SQLite would make a private temporary database).
    bool OpenDb();
    // Closes `connection` when open and leaves the lock OpenDb took.
    void CloseDb();
    // Runs a statement without parameters; true when it ran to its end
    // (SQLITE_DONE). Never give it text joined from values: use RunChange.
    bool ExecSql(const std::string& statement);

    // The statement pattern for a statement that changes data: open,
    // prepare, bind `params` as ?1, ?2, ..., step, finalize, close. True
    // when the step gave SQLITE_DONE (also when no row matched).
    bool RunChange(const std::string& sql, const std::vector<SqlValue>& params);
    // The statement pattern for a query: every row (at most `maxRows` when
    // not negative) is handed to `reader`.
    QueryResult RunQuery(const std::string& sql, const std::vector<SqlValue>& params, const RowReader& reader,
                         int maxRows = -1);

    // The same two steps on a connection that is already open (between
    // OpenDb and CloseDb), for operations that run several statements.
    bool StepChange(const std::string& sql, const std::vector<SqlValue>& params);
    QueryResult StepQuery(const std::string& sql, const std::vector<SqlValue>& params, const RowReader& reader,
                          int maxRows = -1);

    sqlite3* Connection() const { return connection; }

    std::string dbPath;  // the file to open (UTF-8)
    std::string folder;  // kept for the syncState loaders; no statement reads it

protected:
    CDbLock lock;
    sqlite3* connection = nullptr;

private:
    // Closes the connection without touching the lock.
    void CloseConnection();
};
