#pragma once

#include <string>

#include "net/CNetProxy.h"

// The proxy of the message endpoint ("/message.action"): the inbox. Each
// call makes its own HttpClient.
class CMessageTipProxy : public CNetProxy {
public:
    CMessageTipProxy(const std::string& endpointUrl, const std::string& token);

    int inbox(MessageInfoList& messages) override;
    int getMessageInfoInbox(const std::string& messageId, MessageInfo& info) override;
    int inboxTotal(int& total) override;
    // The page number is not sent: the server answers with its first page.
    int inboxPage(MessageInfoList& messages, int page) override;
};
