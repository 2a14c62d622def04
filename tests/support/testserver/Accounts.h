#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/testserver/SpaceStore.h"
#include "support/testserver/TestServerRecords.h"

namespace tavlo::test {

struct InboxMessage {
    std::string messageId;
    std::string title;
    std::string content;
    std::string senderName;
    std::string sendDate;
};

// A linked folder registered by addLink.
struct LinkRecord {
    std::string linkId;
    std::string path;
    std::string localPath;
    std::string clientId;
};

// A published file (publish / getPublishFileList).
struct PublishRecord {
    std::string path;
    std::string remark;
    std::string type;
    std::string code;
};

// Everything the server keeps for one user.
struct UserEntry {
    TestAccount account;
    std::unique_ptr<SpaceStore> space;
    std::vector<std::string> tokens;
    std::vector<InboxMessage> inbox;
    std::map<std::string, LinkRecord> links;         // by link id
    std::map<std::string, PublishRecord> published;  // by path
};

// The accounts, their spaces and tokens. Not thread-safe: used under the
// server's state lock.
class Accounts {
public:
    // Spaces live in "<root>/<userName>", server data in "<root>/.testserver/users/<userName>".
    explicit Accounts(std::string root);

    bool add(const TestAccount& account);
    UserEntry* byName(const std::string& name);
    const UserEntry* byName(const std::string& name) const;
    UserEntry* byId(std::int64_t id);
    UserEntry* byToken(const std::string& token);

    std::string issueToken(UserEntry& user);
    void dropToken(const std::string& token);
    void dropTokens(UserEntry& user);

    std::string pushMessage(UserEntry& user, const std::string& title, const std::string& content,
                            const std::string& senderName);

    static bool isValidName(const std::string& name);

private:
    std::string root_;
    std::map<std::string, std::unique_ptr<UserEntry>> users_;
    std::map<std::string, std::string> tokens_;  // token -> user name
    std::int64_t nextId_ = 1001;
    std::uint64_t nextToken_ = 1;
    std::uint64_t nextMessage_ = 1;
};

}  // namespace tavlo::test
