#pragma once

#include <map>
#include <string>

// A linked folder: a local folder outside the sync root shown in the user's
// space under linkUrl. A row of the link table.
struct LinkInfo {
    std::string linkId = "-1";  // the server's id of the link
    std::string linkName;       // last component of linkUrl
    std::string locPath;        // the linked local folder (full local path)
    std::string linkUrl;        // the server path it is shown under; the key
};

// Links by linkUrl, in byte order of the URL.
using LinkMap = std::map<std::string, LinkInfo>;
