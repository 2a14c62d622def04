/*
 * Each login call builds a new client from newClient, bounds it with the stored time-out and
 * forwards the call to it. A successful userAuthentication keeps the client's token in this proxy,
 * while reauthenticate only returns it.
 */
#include "sync/TimedUserActionProxy.h"

#include "net/HttpClient.h"

TimedUserActionProxy::TimedUserActionProxy(const std::string& endpointUrl, std::uint64_t timeoutMicroseconds)
    : CUserActionProxy(endpointUrl), timeout_(timeoutMicroseconds) {}

int TimedUserActionProxy::userAuthentication(const std::string& userName, const std::string& password,
                                             const std::string& ldapSite, const std::string& clientId) {
    auto client = newClient();
    client->setTimeout(timeout_);
    const int result = client->userAuthentication(userName, password, ldapSite, clientId);
    // Only a result of 0 replaces the stored token; a failed login leaves it unchanged.
    if (result == 0) setToken(client->token);
    return result;
}

std::string TimedUserActionProxy::reauthenticate(const std::string& userName, const std::string& password,
                                                 const std::string& ldapSite) {
    auto client = newClient();
    client->setTimeout(timeout_);
    // Nothing is stored here, and an empty string stands for any failure.
    if (client->userAuthentication(userName, password, ldapSite, "") != 0) return {};
    return client->token;
}

int TimedUserActionProxy::getAccountProperty(UserInfo* info) {
    auto client = newClient();
    client->setTimeout(timeout_);
    return client->getAccountProperty(info);
}
