#pragma once

#include "support/testserver/RequestContext.h"

namespace tavlo::test {

// "/system.action", "/user.action" and "/ldap.action": server version,
// login, logout and the account's properties.
class UserActions {
public:
    static void handle(RequestContext& context);

private:
    static void systemVersion(RequestContext& context);
    static void authenticate(RequestContext& context);
    static void logout(RequestContext& context);
    static void accountProperty(RequestContext& context);
};

}  // namespace tavlo::test
