/*
 * Maintains two per-user desktop files below the XDG configuration folder: an autostart entry that
 * starts a given program at login, and one line in the GTK bookmarks file that points at a folder.
 * Both are written with WriteFileAtomically after EnsureFolder prepares the parent folder. The
 * bookmark functions read the whole file, keep every foreign line in its order, and find their own
 * line with IsOurLine.
 */
#include "DesktopEntries.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "AtomicFile.h"
#include "PathWithin.h"
#include "ProgramFolders.h"

namespace platform {

namespace {

std::string HomeFromEnvironment() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) : std::string("/tmp");
}

// Only a definite ENOENT counts as missing; any other failure of access counts as present.
bool Missing(const std::string& path) { return ::access(path.c_str(), F_OK) != 0 && errno == ENOENT; }

// A bookmark line of this program: the URI, one space, the label.
bool IsOurLine(const std::string& line) {
    std::size_t space = line.find(' ');
    // The label is everything after the first space and must equal kLabel exactly; FileUri encodes
    // spaces as %20, so the URI part never holds one.
    return space != std::string::npos && line.substr(space + 1) == FileManagerBookmark::kLabel &&
           line.compare(0, 7, "file://") == 0;
}

std::vector<std::string> ReadLines(const std::string& path, bool& endsWithNewline) {
    std::string text;
    std::vector<std::string> lines;
    endsWithNewline = true;
    // A missing or unreadable file gives no lines, so Set then writes a file holding only its own
    // line.
    if (!ReadWholeFile(path, text)) return lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    endsWithNewline = text.empty() || text.back() == '\n';
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    // Every line, the last included, gets a newline, so a rewritten file always ends with one.
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string folder = xdg && xdg[0] == '/' ? std::string(xdg) : HomeFromEnvironment() + "/.config";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

namespace AutostartEntry {

std::string Path() { return ConfigFolder() + "/autostart/tavlo.desktop"; }

std::string ExecValue(const std::string& programPath) {
    // Inside double quotes, `"`, "`", "$" and "\" take a backslash; then the
    // value itself escapes every backslash again, and "%" is doubled.
    std::string quoted = "\"";
    // For "/opt/a$b", this loop gives "/opt/a\$b" in quotes; the next one doubles that backslash
    // to "/opt/a\\$b", and any "%" becomes "%%".
    for (char c : programPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

bool Write(const std::string& programPath, std::string* error) {
    // A CR or LF would end the Exec line early, so such paths are rejected.
    if (programPath.empty() || programPath.find_first_of("\r\n") != std::string::npos) {
        if (error) *error = "not a program path: " + programPath;
        return false;
    }
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tavlo\n"
        "Comment=Tavlo企业网盘\n"
        "Exec=" +
        ExecValue(programPath) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // The result of EnsureFolder is not checked; a missing folder makes the write below fail and
    // report instead.
    EnsureFolder(ParentFolder(Path()), 0755);
    return WriteFileAtomically(Path(), text, 0644, error);
}

// An entry that is already absent counts as success.
bool Remove() { return ::unlink(Path().c_str()) == 0 || errno == ENOENT; }

bool Exists() { return !Missing(Path()); }

}  // namespace AutostartEntry

namespace FileManagerBookmark {

std::string Path() { return ConfigFolder() + "/gtk-3.0/bookmarks"; }

std::string FileUri(const std::string& folder) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // unsigned char keeps c >> 4 within 0..15 for bytes of 0x80 and above; a space becomes %20,
    // the byte 0xC3 becomes %C3.
    for (unsigned char c : folder) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string PathOfFileUri(const std::string& uri) {
    if (uri.compare(0, 7, "file://") != 0) return std::string();
    std::string rest = uri.substr(7), out;
    if (rest.empty() || rest[0] != '/') return std::string();  // "file://host/..." is not a local path
    auto value = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // A truncated escape such as a trailing "%4", or one that is not hex, makes the whole
            // result empty; lowercase digits are accepted, so "%2f" decodes to "/".
            int hi = i + 1 < rest.size() ? value(rest[i + 1]) : -1;
            int lo = i + 2 < rest.size() ? value(rest[i + 2]) : -1;
            if (hi < 0 || lo < 0) return std::string();
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

bool Set(const std::string& folder, std::string* error) {
    if (folder.empty() || folder[0] != '/') {
        if (error) *error = "not an absolute folder: " + folder;
        return false;
    }
    bool endsWithNewline = true;
    std::vector<std::string> lines = ReadLines(Path(), endsWithNewline);
    const std::string ours = FileUri(folder) + " " + kLabel;
    std::vector<std::string> out;
    bool placed = false;
    for (const std::string& l : lines) {
        // The first line of ours is replaced in place and any later ones are dropped, so at most
        // one remains; with none, the new line goes at the end.
        if (!IsOurLine(l)) {
            out.push_back(l);
        } else if (!placed) {
            out.push_back(ours);  // a previous bookmark of ours, replaced in its place
            placed = true;
        }
    }
    if (!placed) out.push_back(ours);
    // These modes apply only to a new folder or file; an existing bookmarks file keeps its own
    // permission bits.
    EnsureFolder(ParentFolder(Path()), 0700);
    return WriteFileAtomically(Path(), JoinLines(out), 0600, error);
}

bool Remove(std::string* error) {
    if (Missing(Path())) return true;
    bool endsWithNewline = true;
    std::vector<std::string> lines = ReadLines(Path(), endsWithNewline);
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (!IsOurLine(l)) out.push_back(l);
    }
    if (out.size() == lines.size()) return true;  // nothing of ours: leave the file untouched
    return WriteFileAtomically(Path(), JoinLines(out), 0600, error);
}

std::string Current() {
    bool endsWithNewline = true;
    for (const std::string& l : ReadLines(Path(), endsWithNewline)) {
        // Only the first line of ours counts; its URI is the text before the first space, and a
        // malformed one gives an empty result.
        if (IsOurLine(l)) return PathOfFileUri(l.substr(0, l.find(' ')));
    }
    return std::string();
}

}  // namespace FileManagerBookmark

}  // namespace platform
