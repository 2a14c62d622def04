/*
 * Fills the client's records from parsed JSON reply nodes. Each record reader calls a file-local
 * setter per key, and a setter writes its field only when JsonReader::findLabel finds that key, so
 * absent keys keep the record's earlier or default values. The list readers check for an array,
 * walk its children and read each one into a record they append. cleanMessageText reworks message
 * bodies, and ReserveForListing sizes a listing vector from the reply's byte count.
 */
#include "net/ReplyReaders.h"

#include "net/JsonReader.h"
#include "store/HelperText.h"
#include "store/ShareInfo.h"

namespace {

using JsonReader::findLabel;

// The field setters write only when the key's label is found. Texts are
// taken as the server means them, escapes undone: a name "a\"b" is the name
// a"b, which the local file and the state row hold.
void setText(const JsonNode* node, const char* key, std::string& field) {
    if (const JsonNode* label = findLabel(node, key)) field = JsonReader::decodedText(label);
}

void setFlag(const JsonNode* node, const char* key, bool& field) {
    if (const JsonNode* label = findLabel(node, key)) field = JsonReader::isTrue(label);
}

void setInt(const JsonNode* node, const char* key, int& field) {
    if (const JsonNode* label = findLabel(node, key)) field = JsonReader::toInt(label);
}

void setInt64(const JsonNode* node, const char* key, std::int64_t& field) {
    if (const JsonNode* label = findLabel(node, key)) field = JsonReader::toInt64(label);
}

// A null node fails this check as well as a non-array one, so every list reader returns with its
// list unchanged in either case.
bool isArray(const JsonNode* node) { return node && node->type() == kJsonArray; }

}  // namespace

void readUserInfo(const JsonNode* node, UserInfo& info) {
    setText(node, "fullName", info.fullName);
    setText(node, "userName", info.userName);
    setText(node, "password", info.password);
    setText(node, "email", info.email);
    setFlag(node, "active", info.active);
    setFlag(node, "isAdmin", info.isAdmin);
    setText(node, "rootPath", info.rootPath);
    if (const JsonNode* label = findLabel(node, "userId")) {
        info.userId = static_cast<int>(JsonReader::toUnsigned(label));
    }
    setInt64(node, "usedSpace", info.usedSpace);
    setInt64(node, "hardLimit", info.hardLimit);
    setInt(node, "downloadTrafficLimit", info.downloadTrafficLimit);
    setInt(node, "uploadTrafficLimit", info.uploadTrafficLimit);
    setInt(node, "versionMaxNum", info.versionMaxNum);
    setText(node, "realName", info.realName);
    setInt64(node, "fenwixUploadFilesize", info.fenwixUploadFilesize);
}

// The name comes from "name" when byName is set and from "diskPath" otherwise. "diskPath" is also
// read into entryPath and again into diskPath below, so without byName all three fields hold the
// same text.
void readFileNode(const JsonNode* node, FileNode& entry, bool byName) {
    if (byName) setText(node, "name", entry.name);
    else setText(node, "diskPath", entry.name);
    setText(node, "diskPath", entry.entryPath);
    setText(node, "fileOwnerId", entry.fileOwnerId);
    setFlag(node, "folder", entry.folder);
    setInt64(node, "size", entry.size);
    setText(node, "createTime", entry.createTime);
    setText(node, "modifyTime", entry.modifyTime);
    setText(node, "visitTime", entry.visitTime);
    setText(node, "property", entry.property);
    setText(node, "extractionCode", entry.extractionCode);
    setText(node, "sharedfileremark", entry.sharedfileremark);
    // downloadcount is the only field read through toLong, so it has no setter of its own.
    if (const JsonNode* label = findLabel(node, "downloadcount")) {
        entry.downloadcount = JsonReader::toLong(label);
    }
    setFlag(node, "ispause", entry.ispause);
    setText(node, "sharedTime", entry.sharedTime);
    setInt(node, "share", entry.share);
    setInt(node, "fileType", entry.fileType);
    setText(node, "fileOwner", entry.fileOwner);
    setText(node, "diskPath", entry.diskPath);
    setText(node, "vsesionNumber", entry.vsesionNumber);
    setText(node, "sharedId", entry.sharedId);
    setFlag(node, "link", entry.link);
    setText(node, "linkId", entry.linkId);
    setText(node, "localPaths", entry.localPaths);
}

// The tree listing uses other keys: "id" goes to entryPath and "text" to name. Every other field
// keeps whatever the record already held.
void readFileTreeNode(const JsonNode* node, FileNode& entry) {
    setText(node, "id", entry.entryPath);
    setFlag(node, "isfolder", entry.folder);
    setText(node, "text", entry.name);
}

void readShareInfo(const JsonNode* node, ShareInfo& share, int /*form*/) {
    setText(node, "sharedId", share.shareId);
    setText(node, "userId", share.userId);
    setText(node, "owner", share.owner);
    setText(node, "path", share.path);
    // JSON allows "/" written as "\/": the share's path is the folder's
    // server path, which the listings and requests of the share start with.
    share.path = ReplaceAll(share.path, "\\/", "/");
    // A found "sharedAlias" names the share even when it is empty. Otherwise the name is the
    // path's last segment: "/docs/team" gives "team" and "/docs/" gives an empty name. A path with
    // no slash leaves shareName as it was.
    if (const JsonNode* alias = findLabel(node, "sharedAlias")) {
        share.shareName = JsonReader::decodedText(alias);
    } else if (const auto slash = share.path.rfind('/'); slash != std::string::npos) {
        share.shareName = share.path.substr(slash + 1);
    }
    setText(node, "remark", share.remark);
    setInt(node, "limists", share.limit);
    setInt(node, "continues", share.continueFlag);
    setInt(node, "ispause", share.pauseFlag);
    setText(node, "createDate", share.createDate);
    setInt(node, "fileType", share.fileType);
    // A found "ownerGroup" always replaces ownerGroup but extends owner only when it is non-empty.
    // Owner "ann" with group "sales" becomes "ann@sales", while an empty group leaves "ann".
    if (const JsonNode* label = findLabel(node, "ownerGroup")) {
        const std::string group = JsonReader::decodedText(label);
        if (!group.empty()) share.owner += "@" + group;
        share.ownerGroup = group;
    }
}

void readHistoryVersion(const JsonNode* node, HistoryVersion& version) {
    setText(node, "fileName", version.fileName);
    setText(node, "number", version.number);
    setText(node, "versionTime", version.versionTime);
    setText(node, "creator", version.creator);
    setInt64(node, "size", version.size);
    setText(node, "versionFilePath", version.versionFilePath);
}

void readShareGroupInfo(const JsonNode* node, ShareGroupInfo& group, int /*form*/) {
    setText(node, "name", group.name);
    setText(node, "shareGroupId", group.shareGroupId);
    setText(node, "createdDate", group.createdDate);
    setText(node, "groupSerialNum", group.groupSerialNum);
    setFlag(node, "admin", group.admin);
    // Built whether or not the keys were found, from whatever name and serial the record now
    // holds: "Team" and "7" give "Team(7)", and neither found on a fresh record gives "()".
    group.displayName = group.name + "(" + group.groupSerialNum + ")";
}

MessageInfo readMessageInfo(const JsonNode* node) {
    MessageInfo info;
    // The body is read with wideText rather than decodedText and then passed through
    // cleanMessageText, so its backslashes follow the rules there.
    if (const JsonNode* label = findLabel(node, "content")) {
        info.content = JsonReader::wideText(label);
        cleanMessageText(info.content);
    }
    setText(node, "messageId", info.messageId);
    setText(node, "sendDate", info.sendDate);
    setText(node, "senderName", info.senderName);
    setText(node, "title", info.title);
    return info;
}

void cleanMessageText(std::string& text) {
    if (text.empty()) return;
    std::string cleaned;
    cleaned.reserve(text.size());
    // "\/" becomes "/"; every other backslash is dropped (so "\"" becomes
    // a quote and "\n" the letter n).
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            cleaned += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '/') {
            cleaned += '/';
            ++i;
        }
    }
    text = std::move(cleaned);
}

// std::map::emplace inserts nothing when the domain is already a key. Across a list, the first
// element naming a domain keeps its site and later duplicates are ignored.
void readLdapSite(const JsonNode* node, std::map<std::string, std::string>& sites) {
    sites.emplace(JsonReader::wideText(findLabel(node, "domainName")),
                  JsonReader::wideText(findLabel(node, "ldapSite")));
}

void readSystemVersion(const JsonNode* node, std::string& build, std::string& main) {
    setText(node, "build", build);
    setText(node, "main", main);
}

void readTotal(const JsonNode* node, int& count) { setInt(node, "total", count); }

// emplace_back returns a reference to the new default-constructed record, so each element starts
// from defaults. An element with none of the keys still appends a default record.
void readFileNodeList(const JsonNode* array, FileNodeList& list, bool byName) {
    if (!isArray(array)) return;
    for (const JsonNode* element = array->child(); element; element = element->next()) {
        readFileNode(element, list.emplace_back(), byName);
    }
}

void readFileTreeNodeList(const JsonNode* array, FileNodeList& list) {
    if (!isArray(array)) return;
    for (const JsonNode* element = array->child(); element; element = element->next()) {
        readFileTreeNode(element, list.emplace_back());
    }
}

void readShareInfoList(const JsonNode* array, std::vector<ShareInfo>& list) {
    if (!isArray(array)) return;
    for (const JsonNode* element = array->child(); element; element = element->next()) {
        readShareInfo(element, list.emplace_back(), 1);
    }
}

void readHistoryVersionList(const JsonNode* array, HistoryVersionList& list) {
    if (!isArray(array)) return;
    for (const JsonNode* element = array->child(); element; element = element->next()) {
        readHistoryVersion(element, list.emplace_back());
    }
}

void readShareGroupInfoList(const JsonNode* array, ShareGroupInfoList& list) {
    if (!isArray(array)) return;
    for (const JsonNode* element = array->child(); element; element = element->next()) {
        readShareGroupInfo(element, list.emplace_back(), 0);
    }
}

void readMessageInfoList(const JsonNode* array, MessageInfoList& list) {
    if (!isArray(array)) return;
    for (const JsonNode* element = array->child(); element; element = element->next()) {
        list.push_back(readMessageInfo(element));
    }
}

void readLdapSiteList(const JsonNode* array, std::map<std::string, std::string>& sites) {
    if (!isArray(array)) return;
    for (const JsonNode* element = array->child(); element; element = element->next()) {
        readLdapSite(element, sites);
    }
}

// Adds replyBytes / 200 slots beyond the current size. A 100000-byte reply reserves room for 500
// more entries, while a reply under 200 bytes adds none and leaves existing capacity as it is.
void ReserveForListing(FileNodeList& list, std::size_t replyBytes) {
    // Every listing entry carries its twenty-odd keys: well over 200 bytes.
    constexpr std::size_t kSmallestEntryBytes = 200;
    list.reserve(list.size() + replyBytes / kSmallestEntryBytes);
}
