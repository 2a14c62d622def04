/*
 * Answers the "/user.action" methods. The JSON method name selects a handler, and a name with no
 * handler becomes a recorded violation. Each handler reads or changes the shared server state
 * while holding the core mutex. It builds its reply text inside that lock and sends the reply only
 * after the lock is released. getLdap always answers an empty list.
 */
#include "support/testserver/UserActions.h"

#include "support/testserver/JsonWriter.h"
#include "support/testserver/ReplyText.h"
#include "support/testserver/ServerCodes.h"

namespace tavlo::test {

namespace {

// True only for exactly 16 characters, each a digit or a lower-case a–f. "00ff00ff00ff00ff"
// passes; the same string with "FF" or with 15 digits fails.
bool isClientId(const std::string& id) {
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

void UserActions::handle(RequestContext& context) {
    const std::string& method = context.record.jsonMethod;
    if (method == "getSystemVersion") systemVersion(context);
    else if (method == "userAuthentication") authenticate(context);
    else if (method == "logout") logout(context);
    else if (method == "getAccountProperty") accountProperty(context);
    else if (method == "getLdap") context.replyOk("[]");
    else context.replyViolation("no handler for " + method);
}

void UserActions::systemVersion(RequestContext& context) {
    std::string result;
    {
        // systemMain and systemBuild are shared state, so they are read under the lock into an
        // object such as {"main":…, "build":…}.
        std::lock_guard<std::mutex> lock(context.core.mutex());
        JsonWriter out;
        out.beginObject().field("main", context.core.systemMain).field("build", context.core.systemBuild).endObject();
        result = out.text();
    }
    context.replyOk(result);
}

// The client id, when given, is 16 lower-case hex digits and goes with
// client type "2"; without one the type is "1".
void UserActions::authenticate(RequestContext& context) {
    const std::string clientId = context.text("clientId");
    const std::string clientType = context.text("clientType");
    // The type is checked first. An empty clientId needs type "1" and any non-empty one needs "2",
    // so an empty id with type "2" is a violation even before the id's form is checked.
    if (clientType != (clientId.empty() ? "1" : "2"))
        return context.replyViolation("clientType \"" + clientType + "\" does not match clientId \"" + clientId + "\"");
    if (!clientId.empty() && !isClientId(clientId))
        return context.replyViolation("clientId \"" + clientId + "\" is not 16 lower-case hex digits");
    std::string token;
    int code = codes::kOk;
    {
        // The lookup, password and active checks and the token issue all happen under one lock. An
        // unknown user and a wrong password or inactive account get different codes but the same
        // message.
        std::lock_guard<std::mutex> lock(context.core.mutex());
        UserEntry* user = context.core.accounts().byName(context.text("userName"));
        if (!user) code = codes::kUnknownUser;
        else if (user->account.password != context.text("password") || !user->account.active)
            code = codes::kWrongPassword;
        else token = context.core.accounts().issueToken(*user);
    }
    if (code != codes::kOk) return context.replyError(code, "wrong user name or password");
    context.replyOk(JsonWriter::quote(token));
}

void UserActions::logout(RequestContext& context) {
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        context.core.accounts().dropToken(context.record.user);
    }
    context.replyOk();
}

void UserActions::accountProperty(RequestContext& context) {
    // Only "All" is accepted; any other property name is answered as a violation with no account
    // data.
    if (context.text("propertyName") != "All")
        return context.replyViolation("propertyName \"" + context.text("propertyName") + "\" instead of \"All\"");
    std::string result;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        JsonWriter out;
        // The reply holds the account's fields together with the space's current used bytes. Both
        // are read under the same lock.
        WriteUserInfo(out, context.user->account, context.user->space->usedBytes());
        result = out.text();
    }
    context.replyOk(result);
}

}  // namespace tavlo::test
