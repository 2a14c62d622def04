#pragma once

#include <string>

#include "store/LinkInfo.h"
#include "store/ShareInfo.h"
#include "sync/PathInfo.h"

class SyncArg;

// Classifies every path that enters the engine: a local path from the
// folder watcher or a server path from a listing. It tells the space the
// item belongs to (own space, a folder another user shares, a linked folder,
// the backup folder, a group), the local and server paths that stand for
// it, and its path in the owning space. It keeps no state: the sync root
// comes from the sync context, links and shares from its FileInfoMap.
//
// Paths on this platform all use "/", so a path's kind is not visible in its
// text. classify() takes a path at or below the sync root, or at or below a
// linked folder's target, as local, and any other path as a server path;
// callers that know the kind use classifyLocalPath or classifyServerPath.
//
// Server names never escape the sync root: a path with a "." or ".."
// segment, or a backslash or NUL inside a name, is rejected (false, and
// `out` empty); so is a name the client cannot send (IsSafeServerPath), and
// a local path at or below a symbolic link inside the sync root or a linked
// folder (a linked folder's own link in the root is followed): links are
// never followed, so no walk loops through one and nothing outside changes. Prefix tests on folders always end at a
// separator, so
// "/mybackupold" is not the backup folder.
class PathClassifier {
public:
    // The process-wide classifier, on SyncArg::instance().
    static PathClassifier& instance();

    explicit PathClassifier(SyncArg& context);

    // Fills `out` from the first rule that answers: link, others' share,
    // group, backup, personal (which always answers). False, with `out`
    // empty, for a rejected path.
    bool classify(const std::string& path, PathInfo& out) const;
    bool classifyLocalPath(const std::string& localPath, PathInfo& out) const;
    bool classifyServerPath(const std::string& serverPath, PathInfo& out) const;

    // A path at or below `base` is local: server = the part below base
    // (LocalToServerPath). Any other path is a server path: local = base
    // joined with it (ServerToLocalPath). False when the server path is not
    // safe to join below base; both outs are then empty.
    static bool splitPath(const std::string& path, const std::string& base, std::string& local, std::string& server);

    // 0 "mybackup", 1 "others share", 2 ".Fenwix"; "" for any other number.
    static std::string specialFolderName(int number);

    // "/others share/" + share name + ".." + owner + "/". Empty when that
    // folder name is not one safe name (holds "/" or "\", or is "..").
    static std::string shareFolderServerPrefix(const ShareInfo& share);

    // The local folder of the share below the sync root, ending with "/";
    // empty when the share's folder name is not safe or no root is set.
    std::string shareLocalFolder(const ShareInfo& share) const;

    // The share whose folder holds the path ("/others share/Docs..alice/..."
    // as a local or server path): the text after the last ".." of the folder
    // name is the owner, before it the share name; the share row of that
    // owner and name fills `out`.
    bool findShareOfLocalPath(const std::string& path, ShareInfo& out) const;

    // The client's path of a path in the owner's space. False (out empty)
    // when the path is not the share's folder or below it, or the share's
    // folder name is not safe.
    static bool shareToClientPath(const std::string& ownerPath, const ShareInfo& share, std::string& out);

    // The owner's path of a client path: the leading share folder prefix is
    // replaced by the share's path ("/others share/Docs..alice/sub/f.txt" with
    // share path "/alice/Docs" gives "/alice/Docs/sub/f.txt"). A path that
    // does not begin with the prefix keeps its text.
    static void clientToSharePath(const std::string& clientPath, const ShareInfo& share, std::string& out);

    // Whether the folder of a local path holds another entry whose name
    // differs from the path's last name only in the case of A to Z (the
    // state table cannot tell such names apart). `twin` gets its full path.
    static bool findCaseTwin(const std::string& localPath, std::string& twin);

private:
    // What one rule made of a path.
    enum class Rule { kNoAnswer, kAnswered, kRejected };

    bool classifyAs(const std::string& path, bool isLocal, PathInfo& out) const;
    bool isLocalPath(const std::string& path, const std::string& root) const;
    Rule linkRule(const std::string& path, bool isLocal, const std::string& root, PathInfo& out) const;
    bool applyShareOf(const std::string& serverPath, PathInfo& out) const;
    static std::string linkTarget(const LinkInfo& link);

    SyncArg& context_;
};
