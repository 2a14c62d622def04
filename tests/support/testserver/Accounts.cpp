/*
 * Keeps test users by name, each with its own SpaceStore and server data folder, and maps session
 * tokens back to user names. Ids, tokens and message ids come from counters in the instance. Each
 * user's tokens are also listed in UserEntry, so dropToken and dropTokens keep the two records
 * matching.
 */
#include "support/testserver/Accounts.h"

#include <ctime>
#include <random>

#include "support/testserver/TimeText.h"

namespace tavlo::test {

Accounts::Accounts(std::string root) : root_(std::move(root)) {}

bool Accounts::isValidName(const std::string& name) {
    // The leading dot also rejects names such as ".testserver", which would collide with the
    // server's own data folder under root_.
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.find(':') == std::string::npos;
}

bool Accounts::add(const TestAccount& account) {
    if (!isValidName(account.userName) || users_.count(account.userName)) return false;
    TestAccount stored = account;
    // An id of 0 asks for the next free id. Example: with 1001 already given by hand, the loop
    // moves on and the new user gets 1002.
    if (stored.userId == 0) {
        while (byId(nextId_)) ++nextId_;
        stored.userId = nextId_++;
    } else if (byId(stored.userId)) {
        return false;
    }
    auto user = std::make_unique<UserEntry>();
    user->account = stored;
    user->space =
        std::make_unique<SpaceStore>(root_ + "/" + stored.userName, root_ + "/.testserver/users/" + stored.userName);
    user->space->setMaxVersions(stored.versionMaxNum);
    users_[stored.userName] = std::move(user);
    return true;
}

UserEntry* Accounts::byName(const std::string& name) {
    auto it = users_.find(name);
    return it == users_.end() ? nullptr : it->second.get();
}

const UserEntry* Accounts::byName(const std::string& name) const {
    auto it = users_.find(name);
    return it == users_.end() ? nullptr : it->second.get();
}

UserEntry* Accounts::byId(std::int64_t id) {
    // A linear scan over all users, because users_ is keyed by name.
    for (auto& [name, user] : users_)
        if (user->account.userId == id) return user.get();
    return nullptr;
}

UserEntry* Accounts::byToken(const std::string& token) {
    auto it = tokens_.find(token);
    // The token maps to a name, so the lookup finds the user through byName.
    return it == tokens_.end() ? nullptr : byName(it->second);
}

std::string Accounts::issueToken(UserEntry& user) {
    static std::mt19937_64 random{std::random_device{}()};
    // The counter alone keeps tokens unique; the random part only makes them hard to guess between
    // runs. The generator is seeded once per process.
    std::string token = "T" + std::to_string(nextToken_++) + "-" + std::to_string(random() % 1000000000ULL);
    tokens_[token] = user.account.userName;
    user.tokens.push_back(token);
    return token;
}

void Accounts::dropToken(const std::string& token) {
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return;
    // The token is removed from the user's list as well as from the lookup map.
    if (UserEntry* user = byName(it->second)) std::erase(user->tokens, token);
    tokens_.erase(it);
}

void Accounts::dropTokens(UserEntry& user) {
    // Only this user's own tokens are erased from the shared map.
    for (const auto& token : user.tokens) tokens_.erase(token);
    user.tokens.clear();
}

std::string Accounts::pushMessage(UserEntry& user, const std::string& title, const std::string& content,
                                  const std::string& senderName) {
    // Message ids count up across all users, and the send time is the server's local time.
    InboxMessage message{std::to_string(nextMessage_++), title, content, senderName, LocalTimeText(std::time(nullptr))};
    user.inbox.push_back(message);
    return message.messageId;
}

}  // namespace tavlo::test
