#pragma once

#include <string>

struct sqlite3;
class CFenwixDbBase;

// The tables of the sync root's state database and the column upgrades of
// the state database and of user.db3's policy table.

// The CREATE statements of the state database. The tab runs are part of the
// texts: SQLite keeps them in the stored schema, so they stay exactly so.
extern const char kSyncStateCreateSql[];
extern const char kSyncGroupCreateSql[];
extern const char kShareCreateSql[];
extern const char kLinkCreateSql[];

// Whether the connection's database has a table of that name.
bool TableExists(sqlite3* connection, const std::string& table);

// Whether the table's CREATE text contains `column` (a substring test
// without regard to ASCII case, so "[sha256]" also finds "[SHA256]").
bool ColumnPresent(sqlite3* connection, const std::string& table, const std::string& column);

// Runs "ALTER TABLE [<table>] ADD COLUMN <definition>;". Both texts are the
// program's own names, never outside input.
bool AddColumn(sqlite3* connection, const std::string& table, const std::string& definition);

// Creates the missing tables of the state database at `path` and adds the
// columns older databases lack. Opens its own connection; the database's
// folder must exist. A failed step ends the procedure (except that a failed
// creation of share still goes on to link); what was done stays, and the
// rest is tried again at the next call. True when every step succeeded.
bool EnsureSyncDbSchema(const std::string& path);

// Adds the columns ReserveCount, ServerUrl and CurrentCount to the policy
// table of user.db3 when they are missing, on the connection of `table` (a
// CUserTable on user.db3, opened and closed here). True when all three are present afterwards.
bool UpgradePolicyTable(CFenwixDbBase& table);
