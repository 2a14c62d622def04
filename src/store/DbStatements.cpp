/*
 * Binds parameter lists to prepared statements, reads result text and builds escaped LIKE patterns
 * for the table classes. BindSqlValues fills the placeholders in order, one value each.
 * SubtreeLikePattern chains EscapeLike with a trailing "/%", so every descendant of a path
 * matches, while neither the path itself nor a sibling sharing its prefix ("<path>x") does.
 */
#include "store/DbStatements.h"

#include <sqlite3.h>

bool BindSqlValues(sqlite3_stmt* statement, const std::vector<SqlValue>& values) {
    int index = 1;
    for (const SqlValue& value : values) {
        int rc = SQLITE_OK;
        switch (value.kind) {
        case SqlValue::Kind::Text:
            rc = sqlite3_bind_text64(statement, index, value.text.data(), value.text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(statement, index, value.integer); break;
        case SqlValue::Kind::Blob:
            rc = sqlite3_bind_blob64(statement, index, value.blob.data(), value.blob.size(), SQLITE_TRANSIENT);
            break;
        case SqlValue::Kind::Null: rc = sqlite3_bind_null(statement, index); break;
        }
        // The first failed bind stops the loop. Parameters bound before it keep their values on
        // the statement.
        if (rc != SQLITE_OK) {
            return false;
        }
        ++index;
    }
    return true;
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) {
        return std::string();
    }
    // The length is read after sqlite3_column_text, which may first convert the value to text, so
    // the count fits the converted bytes and keeps any embedded zero bytes.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::string EscapeLike(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (const char c : text) {
        // For example "50%_a" becomes "50\%\_a". A backslash in the text is doubled, so it is
        // never read as an escape.
        if (c == '%' || c == '_' || c == kLikeEscape) {
            escaped.push_back(kLikeEscape);
        }
        escaped.push_back(c);
    }
    return escaped;
}

std::string SubtreeLikePattern(const std::string& path) { return EscapeLike(path) + "/%"; }
