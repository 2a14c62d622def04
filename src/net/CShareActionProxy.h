#pragma once

#include <string>

#include "net/CNetProxy.h"

// The proxy of the share endpoint ("/shared.action"): the shares of others
// with the user and the user's own shares. Each call makes its own
// HttpClient.
class CShareActionProxy : public CNetProxy {
public:
    CShareActionProxy(const std::string& endpointUrl, const std::string& token);

    int getOtherSharedList(std::vector<ShareInfo>& shares) override;
    int getMySharedList(std::vector<ShareInfo>& shares) override;
};
