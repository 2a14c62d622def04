// Feeds arbitrary bytes through the path a server reply takes: the JSON
// reader, then every record and list reader, on the reply's root and on its
// "result". A crash, a leak or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "net/JsonReader.h"
#include "net/ReplyReaders.h"

namespace {

// Runs each single-record reader on one node and throws the results away, since only how the
// readers cope with whatever node shape arrives matters here. readFileNode runs with both values
// of its bool flag.
void ReadRecords(const JsonNode* node) {
    UserInfo user;
    readUserInfo(node, user);
    FileNode byName;
    readFileNode(node, byName, true);
    FileNode byPath;
    readFileNode(node, byPath, false);
    FileNode treeNode;
    readFileTreeNode(node, treeNode);
    // Forms 0, 1 and 2: three passes, each with fresh share and group records, so one form's
    // output never seeds the next.
    for (int form = 0; form <= 2; ++form) {
        ShareInfo share;
        readShareInfo(node, share, form);
        ShareGroupInfo group;
        readShareGroupInfo(node, group, form);
    }
    HistoryVersion version;
    readHistoryVersion(node, version);
    MessageInfo message = readMessageInfo(node);
    cleanMessageText(message.content);
    std::map<std::string, std::string> sites;
    readLdapSite(node, sites);
    std::string build;
    std::string main;
    readSystemVersion(node, build, main);
    int total = 0;
    readTotal(node, total);
}

// Runs each list reader on one node, which may be any JSON value rather than an array.
void ReadLists(const JsonNode* array) {
    FileNodeList files;
    readFileNodeList(array, files, true);
    // The second call reuses files as the first left it, so this reader also starts from a list
    // that may already hold entries.
    readFileNodeList(array, files, false);
    FileNodeList tree;
    readFileTreeNodeList(array, tree);
    std::vector<ShareInfo> shares;
    readShareInfoList(array, shares);
    HistoryVersionList versions;
    readHistoryVersionList(array, versions);
    ShareGroupInfoList groups;
    readShareGroupInfoList(array, groups);
    MessageInfoList messages;
    readMessageInfoList(array, messages);
    std::map<std::string, std::string> sites;
    readLdapSiteList(array, sites);
}

}  // namespace

// Inputs the JSON reader rejects stop here; only a parsed tree goes on to the readers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JsonNode* root = nullptr;
    if (JsonReader::parse(FuzzText(data, size), root) != JsonReader::kParseOk) return 0;
    ReadRecords(root);
    ReadLists(root);
    // The label node is read as a record, then its child, the labelled value in this tree, as both
    // a record and a list.
    if (const JsonNode* result = JsonReader::findLabel(root, "result")) {
        ReadRecords(result);
        ReadRecords(result->child());
        ReadLists(result->child());
    }
    // Freed only after every reader has run, since result and its child point into this tree.
    JsonReader::freeTree(root);
    return 0;
}
