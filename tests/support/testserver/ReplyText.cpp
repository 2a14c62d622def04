/*
 * Builds the reply texts the test server sends. EnvelopeText assembles the outer object by string
 * concatenation. Each Write* function appends one record to a JsonWriter as a single object with
 * fixed keys in a fixed order: paths go through pathField, other values through field, and NameOf
 * supplies display names taken from paths.
 */
#include "support/testserver/ReplyText.h"

#include "support/testserver/TimeText.h"

namespace tavlo::test {

std::string EnvelopeText(int code, const std::string& message, const std::string& resultJson,
                         const std::string& extraMembers) {
    // Only `message` is quoted; resultJson and extraMembers are pasted in raw, so callers must
    // pass them as ready JSON. E.g. code 3, message "x" and resultJson "[]" give
    // {"errorCode":3,"errorMessage": followed by the quoted x, then ,"result":[]}.
    std::string text = "{\"errorCode\":" + std::to_string(code) + ",\"errorMessage\":" + JsonWriter::quote(message);
    if (!resultJson.empty()) text += ",\"result\":" + resultJson;
    if (!extraMembers.empty()) text += "," + extraMembers;
    text += "}";
    return text;
}

// Everything after the last slash: "/d/a.txt" gives "a.txt", "/" gives "", and a text with no
// slash is returned whole.
std::string NameOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root is handled apart so that "/" and "a" join to "/a" rather than "//a"; any other folder
// gets one slash added, "/d" and "a" giving "/d/a". `folder` is expected without a trailing slash
// unless it is the root.
std::string JoinServerPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Writes one listing element. Modify and visit time both come from mtime, formatted once. With no
// link, link is false and linkId and localPaths are written empty, so each element still carries
// them. fileType is 0 for folders and 1 for files, and the sharing, property and download fields
// are fixed placeholders.
void WriteFileNode(JsonWriter& out, const SpaceEntry& item, const ItemOwner& owner, const LinkRecord* link) {
    const std::string time = LocalTimeText(item.mtime);
    out.beginObject()
        .field("name", NameOf(item.path))
        .pathField("diskPath", item.path)
        .field("folder", item.folder)
        .field("size", static_cast<std::int64_t>(item.size))
        .field("createTime", LocalTimeText(item.created))
        .field("modifyTime", time)
        .field("visitTime", time)
        .field("vsesionNumber", item.version)
        .field("fileType", item.folder ? 0 : 1)
        .field("share", 0)
        .field("sharedId", "")
        .field("sharedTime", "")
        .field("sharedfileremark", "")
        .field("link", link != nullptr)
        .field("linkId", link ? link->linkId : std::string())
        .field("localPaths", link ? link->localPath : std::string())
        .field("fileOwner", owner.name)
        .field("fileOwnerId", owner.id)
        .field("property", "")
        .field("extractionCode", "")
        .field("downloadcount", 0)
        .field("ispause", false)
        .endObject();
}

// A folder-tree node: the path serves as id and the last path part as the label.
void WriteTreeNode(JsonWriter& out, const SpaceEntry& item) {
    out.beginObject()
        .pathField("id", item.path)
        .field("isfolder", item.folder)
        .field("text", NameOf(item.path))
        .endObject();
}

// The password is always sent empty and rootPath always "/"; usedSpace comes from the caller, not
// from the account.
void WriteUserInfo(JsonWriter& out, const TestAccount& account, std::uint64_t usedSpace) {
    out.beginObject()
        .field("userId", account.userId)
        .field("userName", account.userName)
        .field("fullName", account.fullName)
        .field("realName", account.realName)
        .field("password", "")
        .field("email", account.email)
        .field("active", account.active)
        .field("isAdmin", account.isAdmin)
        .pathField("rootPath", "/")
        .field("usedSpace", static_cast<std::int64_t>(usedSpace))
        .field("hardLimit", account.hardLimit)
        .field("downloadTrafficLimit", account.downloadTrafficLimit)
        .field("uploadTrafficLimit", account.uploadTrafficLimit)
        .field("versionMaxNum", account.versionMaxNum)
        .field("fenwixUploadFilesize", account.uploadFileSizeMiB)
        .endObject();
}

void WriteHistoryVersion(JsonWriter& out, const std::string& path, const std::string& number, std::int64_t time,
                         std::uint64_t size, const std::string& creator) {
    out.beginObject()
        .field("fileName", NameOf(path))
        .field("number", number)
        .field("versionTime", LocalTimeText(time))
        .field("creator", creator)
        .field("size", static_cast<std::int64_t>(size))
        .pathField("versionFilePath", path)
        .endObject();
}

// ownerGroup and sharedAlias are written only when set. userId is the owner id as decimal text,
// and the writable flag becomes limists 1 or 0.
void WriteShareInfo(JsonWriter& out, const ShareRecord& share, std::int64_t ownerId) {
    const ShareSetup& spec = share.spec;
    out.beginObject().field("sharedId", share.id).field("userId", std::to_string(ownerId));
    out.field("owner", spec.owner);
    if (!spec.ownerGroup.empty()) out.field("ownerGroup", spec.ownerGroup);
    out.pathField("path", spec.path);
    if (!spec.alias.empty()) out.field("sharedAlias", spec.alias);
    out.field("remark", spec.remark)
        .field("limists", spec.writable ? 1 : 0)
        .field("continues", spec.continues)
        .field("ispause", spec.paused ? 1 : 0)
        .field("createDate", share.createDate)
        .field("fileType", spec.fileType)
        .endObject();
}

void WriteMessage(JsonWriter& out, const InboxMessage& message) {
    out.beginObject()
        .field("messageId", message.messageId)
        .field("title", message.title)
        .field("content", message.content)
        .field("senderName", message.senderName)
        .field("sendDate", message.sendDate)
        .endObject();
}

}  // namespace tavlo::test
