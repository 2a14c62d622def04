#pragma once

// The reply texts: the envelope and the records inside "result", with the
// keys the client's readers look for. Its reader finds a key by the first
// label that begins with it, searching nested objects too, and reuses one
// record across list elements; so every element carries every key, a short
// key comes before the longer keys it prefixes ("share" before "sharedId",
// "link" before "linkId", "fileOwner" before "fileOwnerId", "owner" before
// "ownerGroup"), and list elements hold no nested objects.

#include <cstdint>
#include <string>

#include "support/testserver/Accounts.h"
#include "support/testserver/JsonWriter.h"
#include "support/testserver/ShareBook.h"
#include "support/testserver/SpaceStore.h"

namespace tavlo::test {

// {"errorCode":code,"errorMessage":message[,"result":result][,extra]}.
// An empty resultJson leaves "result" out; `extraMembers` is written as is
// after a comma (e.g. "\"fileInfo\":{...}").
std::string EnvelopeText(int code, const std::string& message, const std::string& resultJson = "",
                         const std::string& extraMembers = "");

// Who owns the items of a listing.
struct ItemOwner {
    std::string name;
    std::string id;
};

void WriteFileNode(JsonWriter& out, const SpaceEntry& item, const ItemOwner& owner, const LinkRecord* link);
void WriteTreeNode(JsonWriter& out, const SpaceEntry& item);
void WriteUserInfo(JsonWriter& out, const TestAccount& account, std::uint64_t usedSpace);
void WriteHistoryVersion(JsonWriter& out, const std::string& path, const std::string& number, std::int64_t time,
                         std::uint64_t size, const std::string& creator);
void WriteShareInfo(JsonWriter& out, const ShareRecord& share, std::int64_t ownerId);
void WriteMessage(JsonWriter& out, const InboxMessage& message);

// The last part of a server path ("" for "/").
std::string NameOf(const std::string& path);

// `name` inside the server folder `folder`.
std::string JoinServerPath(const std::string& folder, const std::string& name);

}  // namespace tavlo::test
