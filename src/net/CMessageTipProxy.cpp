/*
 * Each inbox call builds a fresh client through newClient, so it uses the endpoint URL and token
 * current at that moment, plus the proxy's shared stop; no callback is set.
 */
#include "net/CMessageTipProxy.h"

#include "net/HttpClient.h"

CMessageTipProxy::CMessageTipProxy(const std::string& endpointUrl, const std::string& token)
    : CNetProxy(endpointUrl, token) {}

int CMessageTipProxy::inbox(MessageInfoList& messages) { return newClient()->inbox(messages); }

int CMessageTipProxy::getMessageInfoInbox(const std::string& messageId, MessageInfo& info) {
    return newClient()->getMessageInfoInbox(messageId, info);
}

int CMessageTipProxy::inboxTotal(int& total) { return newClient()->inboxTotal(total); }

int CMessageTipProxy::inboxPage(MessageInfoList& messages, int page) { return newClient()->inboxPage(messages, page); }
