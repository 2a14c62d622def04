#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/FileNode.h"
#include "net/HistoryVersion.h"
#include "net/JsonNode.h"
#include "net/MessageInfo.h"
#include "net/ShareGroupInfo.h"
#include "net/UserInfo.h"

#include "store/ShareInfo.h"

// Readers that fill one record from one JSON object of a server reply (the
// reply's root, or one element of a list). Each key is looked up on its own
// with JsonReader::findLabel, so a key is found at the top of the reply or
// inside a nested object such as "result", and the first label that begins
// with the key wins. A field is written only when its key is found; the
// readers never clear the record first.

void readUserInfo(const JsonNode* node, UserInfo& info);
// byName: the name comes from "name" (one leading backslash dropped);
// otherwise from "diskPath".
void readFileNode(const JsonNode* node, FileNode& entry, bool byName);
// An element of the folder-tree listing: "id", "isfolder", "text".
void readFileTreeNode(const JsonNode* node, FileNode& entry);
// An element of the share lists; both lists use the one form there is.
void readShareInfo(const JsonNode* node, ShareInfo& share, int form = 1);
void readHistoryVersion(const JsonNode* node, HistoryVersion& version);
// An element of the group-space list; the list uses the one form there is.
void readShareGroupInfo(const JsonNode* node, ShareGroupInfo& group, int form = 0);
// A fresh record filled from the node.
MessageInfo readMessageInfo(const JsonNode* node);
// Turns every "\/" into "/", then drops every remaining backslash.
void cleanMessageText(std::string& text);
// Inserts the pair ("domainName", "ldapSite"); an existing domain is kept.
void readLdapSite(const JsonNode* node, std::map<std::string, std::string>& sites);
// "build" into build and "main" into main, each only when found.
void readSystemVersion(const JsonNode* node, std::string& build, std::string& main);
// "total" into count, only when found.
void readTotal(const JsonNode* node, int& count);

// List readers: every element of the array (the value of a reply's "result")
// is read into a fresh record that is appended to the list, so a key missing
// from one element never carries the previous element's value. Nothing is
// appended when array is nullptr or not an array.
void readFileNodeList(const JsonNode* array, FileNodeList& list, bool byName);
void readFileTreeNodeList(const JsonNode* array, FileNodeList& list);
void readShareInfoList(const JsonNode* array, std::vector<ShareInfo>& list);
void readHistoryVersionList(const JsonNode* array, HistoryVersionList& list);
void readShareGroupInfoList(const JsonNode* array, ShareGroupInfoList& list);
void readMessageInfoList(const JsonNode* array, MessageInfoList& list);
void readLdapSiteList(const JsonNode* array, std::map<std::string, std::string>& sites);

// Room in list for the entries a listing reply of replyBytes may hold, so
// that the list does not grow (and hold its old and new storage at once)
// while a long listing is read entry by entry. The guess is generous, as
// only the storage the entries fill becomes resident; a reply of smaller
// entries than guessed just makes the list grow.
void ReserveForListing(FileNodeList& list, std::size_t replyBytes);
