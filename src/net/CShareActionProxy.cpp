/*
 * Forwards both share listings to a client that newClient makes for that single call; the caller's
 * vector and the result code come straight from that client.
 */
#include "net/CShareActionProxy.h"

#include "net/HttpClient.h"

CShareActionProxy::CShareActionProxy(const std::string& endpointUrl, const std::string& token)
    : CNetProxy(endpointUrl, token) {}

int CShareActionProxy::getOtherSharedList(std::vector<ShareInfo>& shares) {
    return newClient()->getOtherSharedList(shares);
}

int CShareActionProxy::getMySharedList(std::vector<ShareInfo>& shares) { return newClient()->getMySharedList(shares); }
