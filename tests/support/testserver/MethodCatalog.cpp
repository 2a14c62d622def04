/*
 * Holds the fixed table of requests the client may send. Each entry records the endpoint, the JSON
 * and header method names, whether a token and params are needed, the expected params and the
 * transfer kind. find chooses an entry by endpoint and JSON method, preferring one whose header
 * method also matches. check allows only method, params and token at the top level. checkMembers
 * and checkValue then walk the expected params recursively and return the first fault as text, or
 * an empty string when the request fits. instance() builds the table once, and it is only read
 * afterwards.
 */
#include "support/testserver/MethodCatalog.h"

#include <set>

namespace tavlo::test {

namespace {

using Kind = MethodCatalog::Kind;
using Param = MethodCatalog::Param;
using Method = MethodCatalog::Method;
using Transfer = MethodCatalog::Transfer;

// Shorthands for building Param entries. Only object and list carry member rules; for example
// pathVersion("filePath") expects an object with exactly path and version.
Param text(const char* key) { return {key, Kind::Text, {}}; }
Param path(const char* key) { return {key, Kind::Path, {}}; }
Param userId(const char* key = "userId") { return {key, Kind::UserId, {}}; }
Param digits(const char* key) { return {key, Kind::DigitText, {}}; }
Param number(const char* key) { return {key, Kind::Number, {}}; }
Param object(const char* key, std::vector<Param> members) { return {key, Kind::Object, std::move(members)}; }
Param list(const char* key, std::vector<Param> members) { return {key, Kind::List, std::move(members)}; }
Param pathVersion(const char* key) { return object(key, {path("path"), text("version")}); }

// By default the header method equals the JSON method, a token and params are both required, and
// there is no transfer. The helpers below change one field on a copy.
Method call(const char* endpoint, const char* json, std::vector<Param> params) {
    return Method{endpoint, json, json, true, true, std::move(params), Transfer::None};
}

Method withHeader(Method method, const char* header) {
    method.headerMethod = header;
    return method;
}

Method withoutToken(Method method) {
    method.needsToken = false;
    return method;
}

Method transfer(Method method, Transfer kind) {
    method.transfer = kind;
    return method;
}

// True for a non-empty run of digits, with one leading '-' allowed when allowMinus is set. Both ""
// and "-" fail because the size then equals start.
bool isDigits(const std::string& text, bool allowMinus) {
    std::size_t start = allowMinus && !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == start) return false;
    return text.find_first_not_of("0123456789", start) == std::string::npos;
}

// Wording for fault messages; the final return covers values outside the enum.
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Text: return "a string";
    case Kind::Path: return "a server path";
    case Kind::FolderPath: return "a folder path ending in \"/\" or empty";
    case Kind::UserId: return "a user id text (\"\", \"-1\" or digits)";
    case Kind::DigitText: return "a string of digits";
    case Kind::Number: return "a bare whole number";
    case Kind::Object: return "an object";
    case Kind::List: return "a non-empty list of objects";
    case Kind::EmptyObject: return "{}";
    }
    return "?";
}

}  // namespace

MethodCatalog::MethodCatalog() {
    const char* kSystem = "/system.action";
    const char* kUser = "/user.action";
    const char* kLdap = "/ldap.action";
    const char* kFile = "/file.action";
    const char* kShare = "/shared.action";
    const char* kMessage = "/message.action";
    const char* kGroup = "/shareGroup.action";
    // The path and userId params that many file methods share, copied into each entry that uses
    // them.
    Param pathUser[] = {path("path"), userId()};

    // Order matters to find: among entries with the same endpoint and JSON method, the first is
    // returned when no header method matches. The two group uploadFile4w entries differ only by
    // header method, uploadFile4w versus uploadFile.
    methods_ = {
        withoutToken(call(kSystem, "getSystemVersion", {})),
        withoutToken(
            call(kUser, "userAuthentication",
                 {text("userName"), text("password"), text("ldapSite"), text("clientId"), text("clientType")})),
        call(kUser, "logout", {}),
        call(kUser, "getAccountProperty", {text("propertyName")}),
        withoutToken(call(kLdap, "getLdap", {})),

        call(kFile, "heartbeat", {}),
        call(kFile, "listAllDir", {pathUser[0], pathUser[1]}),
        call(kFile, "listDir", {pathUser[0], pathUser[1]}),
        call(kFile, "listDirOnlyDir", {pathUser[0], pathUser[1]}),
        withHeader(call(kFile, "getFileDigest", {pathUser[0], pathUser[1]}), "listDir"),
        call(kFile, "preprocess", {pathVersion("filePath"), number("size"), number("operationState"), userId()}),
        transfer(call(kFile, "uploadFile", {pathVersion("filePath"), userId(), number("offset"), number("fileLength")}),
                 Transfer::Upload),
        transfer(withHeader(call(kFile, "patchFile", {pathVersion("srcFilePath"), userId()}), "uploadFile"),
                 Transfer::Upload),
        transfer(call(kFile, "downloadFile", {pathVersion("filePath"), userId(), number("offset")}),
                 Transfer::Download),
        call(kFile, "makeDir", {pathUser[0], pathUser[1]}),
        call(kFile, "removeToRecycleBin", {list("pathList", {path("path"), text("version")}), userId()}),
        call(kFile, "copy",
             {list("srcPathList", {path("path"), text("version")}),
              {"destPath", Kind::FolderPath, {}},
              text("destFileName"),
              userId(),
              userId("destUserId")}),
        call(kFile, "moveFile", {pathVersion("srcFilePath"), path("destFilePath"), userId()}),
        call(kFile, "remove", {list("pathList", {path("path"), text("version")}), userId()}),
        call(kFile, "move",
             {list("srcPathList", {path("path"), text("version")}), userId(), userId("destUserId"), path("destPath")}),
        call(kFile, "getFileProperties", {path("filePath"), userId()}),
        call(kFile, "getHistoryVersion", {path("filePath")}),
        call(kFile, "reductionVersion", {path("filePath"), text("versionNumber")}),
        call(kFile, "modifyUsrVersionMaxNum", {digits("versionMaxNum")}),
        call(kFile, "addLink", {path("path"), text("localPath"), text("clientId"), userId()}),
        call(kFile, "clientQuitLink", {text("linkId")}),
        call(
            kFile, "modifyLinkPath",
            {path("oldPath"), text("oldLocalPath"), path("newPath"), text("newLocalPath"), text("clientId"), userId()}),
        call(kFile, "delLinkPath", {path("path"), text("locPath"), text("clientId"), userId()}),
        call(kFile, "getPublishFileList", {}),
        withHeader(call(kFile, "publish", {pathVersion("filePath"), text("publishRemark"), digits("type")}),
                   "publishFile"),
        call(kFile, "getPublishInfo", {pathVersion("filePath")}),

        call(kShare, "getOtherSharedList", {}),
        call(kShare, "getMySharedList", {}),

        call(kMessage, "inbox", {number("page"), number("pageCount"), text("searchValue"), number("state")}),
        call(kMessage, "getMessageInfoInbox", {text("messageId")}),

        call(kGroup, "findshareGroupByUser", {}),
        call(kGroup, "listDir", {path("path"), text("groupId")}),
        call(kGroup, "makeDir", {path("path"), text("groupId")}),
        call(kGroup, "remove", {list("pathList", {path("path"), text("version"), text("ownerId")}), text("groupId")}),
        call(kGroup, "copy2PrivateSpace",
             {list("pathList", {path("path"), text("ownerId"), text("version")}), path("destPath"), text("groupId")}),
        call(kGroup, "moveFile", {path("srcFilePath"), path("destFilePath"), text("ownerId"), text("groupId")}),
        call(kGroup, "preprocess",
             {object("filePath", {path("path")}), number("size"), number("operationState"), text("groupId")}),
        transfer(withHeader(call(kGroup, "openFile4w",
                                 {object("filePath", {path("path"), text("version"), text("ownerId")}), text("groupId"),
                                  number("offset"), number("readSize")}),
                            "downloadFile"),
                 Transfer::Download),
        transfer(call(kGroup, "uploadFile4w",
                      {pathVersion("filePath"), text("groupId"), number("client"), number("offset"),
                       number("fileLength"), number("endOfFile")}),
                 Transfer::Upload),
        transfer(withHeader(call(kGroup, "uploadFile4w",
                                 {pathVersion("filePath"), digits("fileLength"), digits("offset"), text("groupId")}),
                            "uploadFile"),
                 Transfer::Upload),
        transfer(call(kGroup, "downloadFile",
                      {object("filePath", {path("path"), text("version"), text("ownerId")}), text("client"),
                       digits("offset"), text("groupId")}),
                 Transfer::Download),
    };
    // findshareGroupByUser must arrive with no params member at all, so check rejects one. Other
    // entries with an empty list still require params to be an empty object.
    for (auto& method : methods_)
        if (method.jsonMethod == "findshareGroupByUser") method.hasParams = false;
}

const MethodCatalog& MethodCatalog::instance() {
    // A function-local static, built on first use and initialized once even when several threads
    // reach it first.
    static const MethodCatalog catalog;
    return catalog;
}

bool MethodCatalog::knowsEndpoint(const std::string& endpoint) const {
    for (const auto& method : methods_)
        if (method.endpoint == endpoint) return true;
    return false;
}

const MethodCatalog::Method* MethodCatalog::find(const std::string& endpoint, const std::string& jsonMethod,
                                                 const std::string& headerMethod, bool& headerMismatch) const {
    headerMismatch = false;
    const Method* first = nullptr;
    for (const auto& method : methods_) {
        if (method.endpoint != endpoint || method.jsonMethod != jsonMethod) continue;
        // An exact header match returns at once. Otherwise the first entry with the same endpoint
        // and JSON method is returned with headerMismatch set. A null result with headerMismatch
        // false means the pair is unknown.
        if (method.headerMethod == headerMethod) return &method;
        if (!first) first = &method;
    }
    headerMismatch = first != nullptr;
    return first;
}

// A server path is "/" alone, or non-empty parts each after a '/', with no trailing slash, no "."
// or ".." part and no NUL byte. For example "/a/b.txt" passes, while "/a/" and "/a//b" fail.
bool MethodCatalog::isServerPath(const std::string& text) {
    if (text == "/") return true;
    if (text.empty() || text[0] != '/' || text.back() == '/') return false;
    std::size_t start = 1;
    // start <= size lets the loop reach a part that runs to the end of the text; the
    // trailing-slash check above keeps that last part non-empty.
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

std::string MethodCatalog::check(const Method& method, const JsonValue& root) {
    if (!root.isObject()) return "jsonParams is not an object";
    // method is always allowed, while params and token are allowed only when the entry needs them.
    // Any other member is reported before the token or params contents are checked.
    std::set<std::string> allowed = {"method"};
    if (method.hasParams) allowed.insert("params");
    if (method.needsToken) allowed.insert("token");
    for (const auto& [key, value] : root.members())
        if (!allowed.count(key)) return "unexpected member \"" + key + "\" in jsonParams";
    if (method.needsToken) {
        const JsonValue* token = root.find("token");
        if (!token || !token->isString()) return "\"token\" missing or not a string";
        if (token->text().empty()) return "empty \"token\"";
    }
    // Entries without params stop here. A params member in their text was already rejected,
    // because it is not in the allowed set.
    if (!method.hasParams) return {};
    const JsonValue* params = root.find("params");
    if (!params) return "\"params\" missing";
    if (!params->isObject()) return "\"params\" is not an object";
    return checkMembers(method.params, *params, "params");
}

std::string MethodCatalog::checkMembers(const std::vector<Param>& params, const JsonValue& object,
                                        const std::string& where) {
    // Declared params are checked in declaration order, and the first missing or wrong one is
    // reported. Then any undeclared member is rejected, so an object must match the list exactly.
    for (const auto& param : params) {
        const JsonValue* value = object.find(param.key);
        if (!value) return "\"" + where + "." + param.key + "\" missing";
        std::string fault = checkValue(param, *value, where + "." + param.key);
        if (!fault.empty()) return fault;
    }
    for (const auto& [key, value] : object.members()) {
        bool known = false;
        for (const auto& param : params) known = known || param.key == key;
        if (!known) return "unexpected member \"" + where + "." + key + "\"";
    }
    return {};
}

std::string MethodCatalog::checkValue(const Param& param, const JsonValue& value, const std::string& where) {
    // The message names the dotted location, the expected kind and the value as dump() renders it.
    auto wrong = [&] { return "\"" + where + "\" is not " + kindName(param.kind) + ": " + value.dump(); };
    switch (param.kind) {
    case Kind::Text: return value.isString() ? std::string() : wrong();
    case Kind::Path: return value.isString() && isServerPath(value.text()) ? std::string() : wrong();
    // A folder path is empty, "/", or a server path followed by one slash. For example "/d/"
    // passes because "/d" is a server path, while "/d" alone fails.
    case Kind::FolderPath:
        if (!value.isString()) return wrong();
        if (value.text().empty()) return {};
        if (value.text() == "/") return {};
        return value.text().back() == '/' && isServerPath(value.text().substr(0, value.text().size() - 1))
                   ? std::string()
                   : wrong();
    case Kind::UserId:
        // A user id must be a string: empty, "-1" or plain digits. A bare number such as -1 fails
        // because it is not a string.
        return value.isString() && (value.text().empty() || value.text() == "-1" || isDigits(value.text(), false))
                   ? std::string()
                   : wrong();
    // The minus sign is allowed here, so "-1" passes but "" and "-" fail.
    case Kind::DigitText: return value.isString() && isDigits(value.text(), true) ? std::string() : wrong();
    case Kind::Number: return value.isNumber() ? std::string() : wrong();
    case Kind::EmptyObject: return value.isObject() && value.members().empty() ? std::string() : wrong();
    case Kind::Object:
        if (!value.isObject()) return wrong();
        return checkMembers(param.members, value, where);
    case Kind::List:
        // A list must be a non-empty array of objects. Each item is checked against the same
        // member rules, and faults name the index, for example params.pathList.1.path.
        if (!value.isArray() || value.items().empty()) return wrong();
        for (std::size_t i = 0; i < value.items().size(); ++i) {
            const JsonValue& item = value.items()[i];
            std::string itemWhere = where + "." + std::to_string(i);
            if (!item.isObject()) return "\"" + itemWhere + "\" is not an object";
            std::string fault = checkMembers(param.members, item, itemWhere);
            if (!fault.empty()) return fault;
        }
        return {};
    }
    return {};
}

}  // namespace tavlo::test
