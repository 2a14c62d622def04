/*
 * Keeps the link table and the syncState rows under linked folders in step. Each method binds its
 * values to numbered placeholders and hands them to RunChange or RunQuery, so each call opens,
 * runs and closes the file on its own. Changes that touch both tables take two calls.
 */
#include "store/CLinkTable.h"

#include <sqlite3.h>

#include "store/DbStatements.h"

CLinkTable::~CLinkTable() = default;

bool CLinkTable::LoadLinks(LinkMap& links) {
    // The rows are gathered aside and replace the caller's map once the
    // query prepared (a later row of one URL replaces an earlier one).
    LinkMap loaded;
    const QueryResult result =
        RunQuery("select linkUrl,linkId,linkName,locPath from link", {}, [&loaded](sqlite3_stmt* row) {
            LinkInfo link;
            // Column numbers follow the order of the select list.
            link.linkUrl = ColumnText(row, 0);
            link.linkId = ColumnText(row, 1);
            link.linkName = ColumnText(row, 2);
            link.locPath = ColumnText(row, 3);
            loaded[link.linkUrl] = link;
        });
    if (!result.prepared) {
        return false;
    }
    links = std::move(loaded);
    return true;
}

bool CLinkTable::AddLink(const LinkInfo& link) {
    return RunChange("INSERT INTO link (linkUrl,linkId,linkName,locPath) VALUES (?1,?2,?3,?4)",
                     {link.linkUrl, link.linkId, link.linkName, link.locPath});
}

bool CLinkTable::DeleteLinksUnder(const std::string& linkUrl) {
    // The C++ literal gives SQL one backslash as the escape character; ?1 matches the URL's own
    // row and ?2 the rows below it.
    return RunChange("delete from link where (linkUrl=?1 or linkUrl like ?2 ESCAPE '\\')",
                     {linkUrl, SubtreeLikePattern(linkUrl)});
}

bool CLinkTable::DeleteLinkedRowsUnder(const std::string& linkUrl) {
    // [from] is bracket-quoted because FROM is an SQL keyword.
    return RunChange(
        "delete from syncState where ([from]=2 or [from]=3) and "
        "(path=?1 or path like ?2 ESCAPE '\\')",
        {linkUrl, SubtreeLikePattern(linkUrl)});
}

bool CLinkTable::UpdateLinkRow(const std::string& oldUrl, const std::string& newLocalPath, const std::string& newUrl,
                               const std::string& newName) {
    // ?4 picks the row by its old URL; when no row matches, the result is still true.
    return RunChange("update link set linkUrl=?1 , locPath=?2 , linkName=?3 where linkUrl=?4",
                     {newUrl, newLocalPath, newName, oldUrl});
}

// Keeps each path's tail after the old prefix: with oldUrl "a/b" (3 characters) and newUrl "x/yz",
// "a/b/c" becomes "x/yz/c". Placeholders bind by number, so ?2 can come before ?1 in the text.
bool CLinkTable::MoveLinkedRows(const std::string& oldUrl, const std::string& newUrl) {
    // length() and substr() both count characters.
    return RunChange(
        "update syncState set path=?2 || substr(path,length(?1)+1) "
        "where ([from]=2 or [from]=3) and (path=?1 or path like ?3 ESCAPE '\\')",
        {oldUrl, newUrl, SubtreeLikePattern(oldUrl)});
}
