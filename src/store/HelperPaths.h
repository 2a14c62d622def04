#pragma once

// Path texts: pure string work on local paths ("/" separated) and server
// paths ("/" separated, leading "/", no trailing "/" except for the root).
// Nothing here touches the file system except GetModuleFolder and the
// Documents-folder lookup of the "MYDOC" mapping.

#include <string>

#include "platform/PathWithin.h"
#include "store/StoreNames.h"  // kHiddenDataFolder, the one spelling of ".Fenwix"

// The token that stands for the user's Documents folder in local paths
// exchanged with the server ("MYDOC/Projects/a").
inline constexpr char kMydocToken[] = "MYDOC";

// Every pair "//" becomes "/", scanning left to right and going on behind
// the inserted character: three or four slashes give two, five give three.
std::string ToLocalPath(const std::string& path);

// Every pair "//" becomes "/" (same scan); then one trailing "/" is removed
// unless the text is "/" itself. A backslash is an ordinary name character
// on this platform and is kept.
std::string ToServerPath(const std::string& path);

// Compares both paths after ToLowerAscii: 0 for the same path, else -1 or 1.
int ComparePaths(const std::string& a, const std::string& b);

// Whether a path is a folder or lies below it (platform/PathWithin.h).
using platform::IsSameOrBelow;

// The server path of a local path: the root prefix is removed when the path
// is the root or lies below it (never a mere text match inside the path), "/"
// is put in front and ToServerPath applied. The root itself gives "/"; a path
// outside the root keeps its own text ("/" + path, normalised).
std::string LocalToServerPath(const std::string& root, const std::string& localPath);

// True when a server path (or a relative path from the server) can be joined
// below a local folder without escaping it: no segment is "." or "..", and
// no segment holds a backslash or a NUL character. The path is also one the
// client can send: UTF-8 without control characters. Empty segments ("//")
// are harmless and allowed.
bool IsSafeServerPath(const std::string& serverPath);

// The local path of a server path: root, "/" unless the root ends with one,
// the server path, then ToLocalPath. "/" gives the root with a trailing "/".
// Empty (the failure result) when the root is empty or the server path is
// not safe (IsSafeServerPath), so no server name can lead outside the root.
std::string ServerToLocalPath(const std::string& root, const std::string& serverPath);

// root + "/.Fenwix/" + name through ToLocalPath; empty when the name is
// empty or would lead outside the data folder (IsSafeServerPath).
std::string GetDataFolderPath(const std::string& root, const std::string& name);

// From the last "." to the end, the dot included; empty without a ".". The
// search is over the whole text, so "a.b/c" gives ".b/c".
std::string GetExtension(const std::string& path);

// The text from one character after the start of the last occurrence of the
// separator to the end; empty when the separator does not occur or is empty.
std::string TextAfterLast(const std::string& text, const std::string& separator);
// The same routine under the name the user-interface module uses.
inline std::string UiTextAfterLast(const std::string& text, const std::string& separator) {
    return TextAfterLast(text, separator);
}

// The text before the last occurrence of the separator (for a file path and
// "/": the parent folder); empty when the separator does not occur.
std::string TextUpToLast(const std::string& text, const std::string& separator);

// The folder of the running executable, without trailing "/".
std::string GetModuleFolder();

// A local path in the user's Documents folder D as the server sees it: D
// itself gives "MYDOC", D + "/x" gives "MYDOC/x". False (out unchanged) when
// the path holds ";", lies outside D, or D cannot be determined.
bool LocalToMydocPath(const std::string& localPath, std::string& out);

// The reverse: "MYDOC" gives D, "MYDOC/x" gives D + "/x". False (out
// unchanged) when the path holds ";", has another form, the rest would lead
// outside D (IsSafeServerPath), or D cannot be determined.
bool MydocToLocalPath(const std::string& path, std::string& out);
