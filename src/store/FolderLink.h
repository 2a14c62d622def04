#pragma once

// Linked folders inside the sync root. A linked folder (a local folder
// outside the sync root that the user links into the personal space) is
// shown inside the root as a directory symbolic link, the stand-in for a
// folder junction; when the link cannot be made, a shortcut to the folder is
// put into the root instead. A shortcut is a symbolic link too, named "." +
// the folder's name + ".lnk".
//
// Safety: only symbolic links are ever removed or replaced here. A real file
// or folder that stands where a link should be is left as it is, and the
// linked folder's own content is never deleted.

#include <string>

// The link path for a linked folder: sync root, subfolder (the server
// parent's path, "" for the root itself), "/", name, with doubled "/"
// reduced. Empty when the root or name is empty, or the name or subfolder
// would lead outside the root ("..", ".", "/" inside the name, a backslash
// or NUL).
std::string FolderJunctionPath(const std::string& syncRoot, const std::string& name, const std::string& subfolder);

// Makes the link at FolderJunctionPath to the target folder (missing parents
// below an existing root are made; a link there that points elsewhere is
// replaced) and decorates it with the link icon. True when the path then
// shows the target's content. Otherwise a link that was left there is
// removed, a shortcut to the target is put into the root
// (CreateShortcutInRoot) and the result is false.
bool CreateFolderJunction(const std::string& syncRoot, const std::string& target, const std::string& name,
                          const std::string& subfolder);

// Removes a linked folder's link: the decoration written through it into the
// linked folder, the link itself, and the shortcut "." + name + ".lnk" in
// the parent folder. When a real folder (or file) stands at the path it is
// left with all its files; a shortcut that is not a link is left too. No
// result; nothing here fails loudly.
void RemoveFolderLink(const std::string& path);

// Makes the shortcut sync root + "/." + the target's last name + ".lnk",
// pointing to the target (an earlier shortcut there is replaced). False when
// the target has no "/" or no last name, or something other than a link
// stands at the shortcut's path.
bool CreateShortcutInRoot(const std::string& syncRoot, const std::string& target);
