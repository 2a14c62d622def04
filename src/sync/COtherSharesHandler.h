#pragma once

#include <string>
#include <vector>

#include "store/ShareInfo.h"
#include "sync/CSyncHandler.h"

// The remote-space handler of the folders other users share with the user.
// Each share lives locally below "others share", in a folder named after
// the share, two dots and the owner. A check reads the server's list of
// shares, reconciles it with the share rows of the last check (a withdrawn
// share is removed locally, a renamed one moved), puts every share seen for
// the first time into the deny list (the user chooses to sync it), and
// synchronises each remaining share like a small personal space: its whole
// tree listed, unfinished rows resumed, three compare passes and a walk of
// its local folder. It also refreshes the rows of the user's own shares.
//
// Beyond the plain rules: a paused share and a denied share keep their
// share row (so they stay known and are neither wiped nor denied again when
// they come back) and are not synchronised while paused or denied; an empty
// share list while shares are known withdraws nothing.
class COtherSharesHandler : public CSyncHandler {
public:
    explicit COtherSharesHandler(SyncArg* syncArg);

    void check() override;
    void start() override;

private:
    void syncShares();
    void reconcile();
    void withdraw(const ShareInfo& share);
    void syncOneShare(const ShareInfo& share);
    void ownShares();

    // Reads the share's tree into `listing`, names as client paths; false
    // when the listing failed.
    bool listShare(const ShareInfo& share);
    void passNewAndChanged();
    void passDeletedOnServer(const ShareInfo& share);
    void passDeletedLocally(const ShareInfo& share);

    bool isShareDenied(const ShareInfo& share) const;
    // A stored share with this owner and path, or null.
    const ShareInfo* storedShareOf(const ShareInfo& share) const;

    std::vector<ShareInfo> freshShares;
    std::vector<ShareInfo> storedShares;
    // Kept in the record's shape; only emptied.
    std::vector<ShareInfo> spareListA;
    std::vector<ShareInfo> spareListB;
};
