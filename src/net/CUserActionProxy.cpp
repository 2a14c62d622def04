/*
 * Routes login, logout, account and LDAP requests through a fresh client per call. A successful
 * userAuthentication hands the client's token to the proxy through setToken, so later calls carry
 * it, while reauthenticate only returns a token and leaves the proxy unchanged.
 */
#include "net/CUserActionProxy.h"

#include "net/HttpClient.h"
#include "net/ResultCodes.h"

namespace {

// The LDAP sites are served beside the user endpoint.
std::string ldapEndpoint(std::string url) {
    static const std::string kUser = "/user.action";
    if (const auto at = url.find(kUser); at != std::string::npos) url.replace(at, kUser.size(), "/ldap.action");
    return url;
}

}  // namespace

// Starts with an empty token; a successful login supplies it.
CUserActionProxy::CUserActionProxy(const std::string& endpointUrl) : CNetProxy(endpointUrl, "") {}

std::string CUserActionProxy::userName() const {
    std::lock_guard<std::mutex> guard(lock_);
    return userName_;
}

std::string CUserActionProxy::password() const {
    std::lock_guard<std::mutex> guard(lock_);
    return password_;
}

int CUserActionProxy::getLdap(std::map<std::string, std::string>& sites) {
    return newClient(ldapEndpoint(endpointUrl()))->getLdap(sites);
}

int CUserActionProxy::userAuthentication(const std::string& userName, const std::string& password,
                                         const std::string& ldapSite, const std::string& clientId) {
    {
        // Stored before the request, so a failed login still replaces the remembered account.
        std::lock_guard<std::mutex> guard(lock_);
        userName_ = userName;
        password_ = password;
    }
    auto client = newClient();
    const int result = client->userAuthentication(userName, password, ldapSite, clientId);
    if (result == 0) setToken(client->token);
    return result;
}

std::string CUserActionProxy::reauthenticate(const std::string& userName, const std::string& password,
                                             const std::string& ldapSite) {
    auto client = newClient();
    // Any non-zero result collapses into an empty token.
    if (client->userAuthentication(userName, password, ldapSite, "") != 0) return {};
    return client->token;
}

int CUserActionProxy::logout() { return newClient()->logout(); }

int CUserActionProxy::getAccountProperty(UserInfo* info) { return newClient()->getAccountProperty(info); }
