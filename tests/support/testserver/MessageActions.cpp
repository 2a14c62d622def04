/*
 * Answers the two message-endpoint methods. handle chooses the inbox list or a single message by
 * the record's JSON method and answers any other name as a violation. Both handlers read the
 * user's inbox while holding the core mutex and send the reply after the lock is released.
 */
#include "support/testserver/MessageActions.h"

#include "support/testserver/JsonWriter.h"
#include "support/testserver/ReplyText.h"
#include "support/testserver/ServerCodes.h"

namespace tavlo::test {

void MessageActions::handle(RequestContext& context) {
    const std::string& method = context.record.jsonMethod;
    if (method == "inbox") inbox(context);
    else if (method == "getMessageInfoInbox") message(context);
    else context.replyViolation("no handler for " + method);
}

// The client sends one fixed text for all inbox requests.
void MessageActions::inbox(RequestContext& context) {
    // Any inbox request whose page, pageCount, searchValue and state are not 0, 0, empty and 0 is
    // answered as a violation, not with an empty list.
    if (context.text("page") != "0" || context.text("pageCount") != "0" || !context.text("searchValue").empty() ||
        context.text("state") != "0")
        return context.replyViolation("inbox parameters differ from the fixed text");
    JsonWriter out;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        const auto& messages = context.user->inbox;
        // total is the full inbox size, and every message is listed; no paging is applied.
        out.beginObject().field("total", static_cast<std::int64_t>(messages.size())).key("list").beginArray();
        for (const auto& message : messages) WriteMessage(out, message);
        out.endArray().endObject();
    }
    context.replyOk(out.text());
}

void MessageActions::message(RequestContext& context) {
    JsonWriter out;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(context.core.mutex());
        // The first message with a matching id is written. If none matches, kNotFound is sent
        // after the lock has been released.
        for (const auto& message : context.user->inbox) {
            if (message.messageId != context.text("messageId")) continue;
            WriteMessage(out, message);
            found = true;
            break;
        }
    }
    if (!found) return context.replyError(codes::kNotFound, "no message " + context.text("messageId"));
    context.replyOk(out.text());
}

}  // namespace tavlo::test
