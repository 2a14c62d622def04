#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/FileNode.h"
#include "net/ShareGroupInfo.h"
#include "store/LinkInfo.h"

class CSyncClientImpl;

// The operations of the client core that the remote-space handlers call:
// the deny list, a new login token, the linked folders and the group
// proxy. The check service wires them to the process-wide CSyncClient
// (forCore); tests give their own. A call whose function is not set does
// nothing and answers failure (an empty deny list, false, -1).
struct SyncHandlerClient {
    // Appends a copy of the deny list.
    std::function<void(std::vector<std::string>& out)> getDenyList;
    // Adds one server path to the deny list (which removes its local copy).
    std::function<bool(const std::string& serverPath)> addDenyPath;
    // Asks the server for a new token with the stored credentials.
    std::function<void()> relogin;
    // Adopts a linked folder the listing shows but the link map lacks.
    std::function<void(const FileNode& entry)> adoptServerLink;
    // Follows a linked folder that the server shows under a new name.
    std::function<bool(const LinkInfo& link, const FileNodeList& listing)> followLinkRename;
    // Whether local changes the folder watcher noticed wait to be forwarded.
    std::function<bool()> localChangesWaiting;
    // The group proxy's calls.
    std::function<int(ShareGroupInfoList& groups)> getGroupList;
    std::function<int(const std::string& path, const std::string& groupId, FileNodeList& files)> listGroupDir;

    // The calls of the client core, which outlives every check.
    static SyncHandlerClient forCore(CSyncClientImpl& core);
};
