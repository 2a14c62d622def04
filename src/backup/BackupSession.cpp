/*
 * Answers 0 without a client or when neither the known account nor a fresh request yields one,
 * else versionMaxNum.
 */
#include "BackupSession.h"

#include "net/UserInfo.h"
#include "sync/CSyncClient.h"

int BackupSession::VersionLimit() const {
    if (client == nullptr) return 0;
    UserInfo account;
    if (!client->knownAccountInfo(account) && !client->getAccountInfo(account)) return 0;
    return account.versionMaxNum;
}
