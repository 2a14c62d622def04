#pragma once

#include <string>
#include <vector>

#include "store/SqlValue.h"

struct sqlite3_stmt;

// Helpers shared by the statement methods of the table classes.

// Binds values[i] to parameter ?(i+1); texts and blobs are copied by SQLite.
// False when any bind fails.
bool BindSqlValues(sqlite3_stmt* statement, const std::vector<SqlValue>& values);

// The text of a result column as a string; a null column gives "".
std::string ColumnText(sqlite3_stmt* statement, int column);

// The escape character of every LIKE pattern built by EscapeLike: such a
// statement writes "like ?n ESCAPE '\'".
inline constexpr char kLikeEscape = '\\';

// `text` with the LIKE wildcards "%" and "_" and the escape character itself
// escaped, so that the text matches only itself in a LIKE pattern.
std::string EscapeLike(const std::string& text);

// The LIKE pattern of everything strictly below `path` ("<path>/%").
std::string SubtreeLikePattern(const std::string& path);
