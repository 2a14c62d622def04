/*
 * Builds the set of core calls that the remote-space handlers use by binding each function to the
 * matching method of one CSyncClientImpl.
 */
#include "sync/SyncHandlerClient.h"

#include "sync/CSyncClientImpl.h"

// Every lambda captures the core by reference, so the returned set is usable only while that core
// lives. Each call forwards its arguments and result unchanged.
SyncHandlerClient SyncHandlerClient::forCore(CSyncClientImpl& core) {
    SyncHandlerClient calls;
    calls.getDenyList = [&core](std::vector<std::string>& out) { core.getDenyList(out); };
    calls.addDenyPath = [&core](const std::string& path) { return core.addDenyPath(path); };
    calls.relogin = [&core] { core.relogin(); };
    calls.adoptServerLink = [&core](const FileNode& entry) { core.adoptServerLink(entry); };
    calls.followLinkRename = [&core](const LinkInfo& link, const FileNodeList& listing) {
        return core.followLinkRename(link, listing);
    };
    calls.localChangesWaiting = [&core] { return core.localChangesWaiting(); };
    calls.getGroupList = [&core](ShareGroupInfoList& out) { return core.getGroupList(out); };
    calls.listGroupDir = [&core](const std::string& path, const std::string& groupId, FileNodeList& out) {
        return core.listGroupDir(path, groupId, out);
    };
    return calls;
}
