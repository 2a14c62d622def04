#pragma once

#include <cstdint>
#include <string>

#include "net/CUserActionProxy.h"

// The user proxy with a socket time-out on its login calls, for a login that
// must not wait the network library's default minute on a server that never
// answers (tests, and callers that want a short bound). The other calls are
// the user proxy's own.
class TimedUserActionProxy : public CUserActionProxy {
public:
    TimedUserActionProxy(const std::string& endpointUrl, std::uint64_t timeoutMicroseconds);

    int userAuthentication(const std::string& userName, const std::string& password, const std::string& ldapSite,
                           const std::string& clientId) override;
    std::string reauthenticate(const std::string& userName, const std::string& password,
                               const std::string& ldapSite) override;
    int getAccountProperty(UserInfo* info) override;

private:
    std::uint64_t timeout_;
};
