#pragma once

#include <string>

#include "store/CFenwixDbBase.h"
#include "store/LinkInfo.h"

// The statements of the link table and the moves of a linked folder's file
// rows (from 2 for the folder's own row, 3 below it). Every value is bound
// as a parameter; URL subtrees are matched with escaped LIKE patterns.
class CLinkTable : public CFenwixDbBase {
public:
    ~CLinkTable() override;

    bool LoadLinks(LinkMap& links);
    bool AddLink(const LinkInfo& link);
    // The link of the URL and every link below it.
    bool DeleteLinksUnder(const std::string& linkUrl);
    // The file rows of from 2 or 3 at or below the URL.
    bool DeleteLinkedRowsUnder(const std::string& linkUrl);
    bool UpdateLinkRow(const std::string& oldUrl, const std::string& newLocalPath, const std::string& newUrl,
                       const std::string& newName);
    // Moves the file rows of from 2 or 3 at or below oldUrl to newUrl.
    bool MoveLinkedRows(const std::string& oldUrl, const std::string& newUrl);
};
