#pragma once

#include <string>

#include "net/CNetProxy.h"

// The proxy of the user endpoint ("/user.action"): login, logout, account
// properties and the LDAP sites. Each call makes its own HttpClient on the
// current endpoint URL with the proxy's token.
class CUserActionProxy : public CNetProxy {
public:
    explicit CUserActionProxy(const std::string& endpointUrl);

    int getLdap(std::map<std::string, std::string>& sites) override;
    int userAuthentication(const std::string& userName, const std::string& password, const std::string& ldapSite,
                           const std::string& clientId) override;
    std::string reauthenticate(const std::string& userName, const std::string& password,
                               const std::string& ldapSite) override;
    int logout() override;
    int getAccountProperty(UserInfo* info) override;

    // The account of the last userAuthentication.
    std::string userName() const;
    std::string password() const;

private:
    std::string userName_;
    std::string password_;
};
