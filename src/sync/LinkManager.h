#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/FileNode.h"
#include "store/LinkInfo.h"

class CNetProxy;
class FileInfoMap;
class SyncArg;

// The linked folders: a local folder outside the sync root that the personal
// space shows at the link's server path, through a folder link in the root.
// Makes and removes links (on the server, in the link table and in the
// root), adopts the links the server lists, follows their renames and picks
// free names. The client core owns one and forwards the facade's link calls
// to it.
class LinkManager {
public:
    // What link management needs of the client core besides its state.
    struct CoreHooks {
        // Stop and start synchronisation around a change (when asked to restart).
        std::function<void()> stopSync;
        std::function<void()> startSync;
        // The file proxy of the current login (may be null).
        std::function<std::shared_ptr<CNetProxy>()> fileProxy;
        std::function<std::string()> rootPath;
        std::function<std::string()> clientId;
        // Keeps the local folder of the link made last (the upload walk's base).
        std::function<void(const std::string& folder)> setLastLinkFolder;
        // Tells the main window's callback to stop watching a folder whose
        // link goes; false when no callback is set.
        std::function<bool(const std::string& folder)> unwatch;
        // Waits, or returns early when sync is stopping.
        std::function<void(std::chrono::milliseconds)> pause;
    };

    // The pause after a link's folder watch is stopped.
    static constexpr std::chrono::milliseconds kUnwatchPause{200};

    LinkManager(SyncArg& context, FileInfoMap& fileInfoMap, CoreHooks hooks);
    LinkManager(const LinkManager&) = delete;
    LinkManager& operator=(const LinkManager&) = delete;

    // A new link (empty server path) or the adoption of a server link.
    bool addLink(const std::string& localFolder, bool restart, const std::string& serverPath, const std::string& linkId,
                 const std::string& name);
    bool removeLink(const std::string& localFolder, const std::string& serverPath, bool restart, bool quit);
    bool unlinkFolder(const std::string& localFolder, const std::string& serverPath, bool deleteOnServer, bool restart);
    bool removeLinkOfDeletedFolder(const std::string& localFolder, const std::string& serverPath, bool restart);
    bool unlinkByServerPath(const std::string& serverPath, bool restart);
    void adoptServerLink(const FileNode& entry);
    bool followLinkRename(const LinkInfo& link, const FileNodeList& listing);
    bool loadLinks(LinkMap& out);
    // Brings the links in line with the personal-space root listing (which
    // it fills).
    void reconcileLinks(FileNodeList& listing);
    // 1 when the name is free in the server's root; 0 with a free name
    // ("name1", "name2", ...) in `freeName` when it is taken, or when the
    // root cannot be listed.
    int checkRootFolderName(const std::string& name, std::string& freeName);

    // The server path of a listing entry (its disk path, else "/" and its
    // name; "\/" read as "/").
    static std::string entryServerPath(const FileNode& entry);

private:
    bool rootListing(FileNodeList& listing);
    std::string linkNameFor(const std::string& localFolder, const std::string& name);
    bool isRefusedLinkTarget(const std::string& localFolder);
    void queueLinkFiles(const std::string& localFolder, const std::string& linkUrl);

    SyncArg& context_;
    FileInfoMap& fileInfoMap_;
    CoreHooks hooks_;
};
