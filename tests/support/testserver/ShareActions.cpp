/*
 * Answers the two share-list methods with a JSON array of share entries, one for each share the
 * caller owns or was given.
 */
#include "support/testserver/ShareActions.h"

#include "support/testserver/JsonWriter.h"
#include "support/testserver/ReplyText.h"

namespace tavlo::test {

void ShareActions::handle(RequestContext& context) {
    const std::string& method = context.record.jsonMethod;
    if (method != "getMySharedList" && method != "getOtherSharedList")
        return context.replyViolation("no handler for " + method);
    JsonWriter out(context.core.escapeSlashes);
    {
        // The list is written under the core mutex, and the reply goes out after the lock is
        // released.
        std::lock_guard<std::mutex> lock(context.core.mutex());
        const std::string& name = context.user->account.userName;
        auto shares =
            method == "getMySharedList" ? context.core.shares().ownedBy(name) : context.core.shares().sharedWith(name);
        out.beginArray();
        for (const auto& share : shares) {
            const UserEntry* owner = context.core.accounts().byName(share.spec.owner);
            // An owner that has no account is written with user id 0.
            WriteShareInfo(out, share, owner ? owner->account.userId : 0);
        }
        out.endArray();
    }
    context.replyOk(out.text());
}

}  // namespace tavlo::test
