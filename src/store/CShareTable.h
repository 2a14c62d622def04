#pragma once

#include <string>
#include <vector>

#include "store/CFenwixDbBase.h"
#include "store/ShareInfo.h"

// The statements of the share table. Every value is bound as a parameter.
class CShareTable : public CFenwixDbBase {
public:
    ~CShareTable() override;

    // True when the row of (owner, shareName) exists; `known` tells whether
    // the test could run at all.
    bool ShareExists(const ShareInfo& share, bool& known);
    bool InsertShare(const ShareInfo& share);
    bool GetShare(const std::string& owner, const std::string& name, ShareInfo& share);
    bool LoadOthersShares(std::vector<ShareInfo>& shares);
    bool DeleteSharesOfType(int shareType);
    // Replaces every row of others' shares with `shares`, in one
    // transaction: a process that ends half-way leaves the old rows.
    bool ReplaceOthersShares(const std::vector<ShareInfo>& shares);
    bool DeleteLocalShare(const std::string& path);
};
