/*
 * Desktop lookups for the user interface: a small icon file for a file extension, found through
 * the shared-mime-info tables and icon themes in the XDG data folders, and a display name for the
 * operating system. GetFileTypeSmallIcon runs the chain: folders, then MIME type from globs2, then
 * candidate icon names, then the first 16x16 PNG that exists. The files are read again on every
 * call.
 */
#include "store/HelperUi.h"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/OsVersion.h"
#include "platform/Trace.h"
#include "store/HelperFiles.h"
#include "store/HelperText.h"

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one both take the fallback, as the XDG base-directory rules
    // require.
    return v && *v ? std::string(v) : fallback;
}

// The XDG data folders in order of precedence.
std::vector<std::string> DataFolders() {
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    const std::string userData = EnvOr("XDG_DATA_HOME", home ? std::string(home) + "/.local/share" : std::string());
    if (!userData.empty()) folders.push_back(userData);
    const std::string dirs = EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // end > start skips empty entries, so "a::b" or a trailing ":" adds no empty folder. start
        // may reach size() so that the last entry is still read.
        if (end > start) folders.push_back(dirs.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
        fields.push_back(line.substr(start, colon - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// The MIME type whose "*<ext>" glob has the highest weight ("weight:type:
// glob[:flags]" lines; "cs" among the flags makes the match case-sensitive).
std::string MimeTypeOfExtension(const std::vector<std::string>& folders, const std::string& extension) {
    const std::string wanted = "*" + extension;
    std::string best;
    int bestWeight = -1;
    for (const std::string& folder : folders) {
        std::ifstream in(folder + "/mime/globs2");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            const std::vector<std::string> f = SplitFields(line);
            if (f.size() < 3) continue;
            const bool caseSensitive = f.size() > 3 && f[3].find("cs") != std::string::npos;
            // Without the cs flag both sides are lowered, so a table glob "*.PDF" matches the
            // extension ".pdf".
            const bool match = caseSensitive ? f[2] == wanted : ToLowerAscii(f[2]) == ToLowerAscii(wanted);
            const int weight = std::atoi(f[0].c_str());
            // The test is strictly greater, so among equal weights the first line read wins;
            // folders come in precedence order, so the user's table wins ties.
            if (match && weight > bestWeight) {
                bestWeight = weight;
                best = f[1];
            }
        }
    }
    return best;
}

// The icon named for a MIME type in a "type:icon" file ("icons" or
// "generic-icons" of the MIME database).
std::string IconFromMap(const std::vector<std::string>& folders, const std::string& file, const std::string& type) {
    for (const std::string& folder : folders) {
        std::ifstream in(folder + "/mime/" + file);
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t colon = line.find(':');
            // The key before the first colon must equal the type exactly. The first matching line,
            // in the first folder that has one, is the answer.
            if (colon != std::string::npos && line.compare(0, colon, type) == 0 && colon == type.size()) {
                return line.substr(colon + 1);
            }
        }
    }
    return {};
}

std::vector<std::string> IconNames(const std::vector<std::string>& folders, const std::string& type) {
    std::vector<std::string> names;
    auto add = [&names](const std::string& name) {
        if (!name.empty()) names.push_back(name);
    };
    // Candidates in falling specificity: the mapped icon; the type with "/" made "-"
    // ("application/pdf" gives "application-pdf"); the generic map; then the media-type generic
    // name, such as "application-x-generic".
    add(IconFromMap(folders, "icons", type));
    add(ReplaceAll(type, "/", "-"));
    add(IconFromMap(folders, "generic-icons", type));
    const std::size_t slash = type.find('/');
    if (slash != std::string::npos) add(type.substr(0, slash) + "-x-generic");
    return names;
}

std::string OsReleasePrettyName() {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
            std::string value = line.substr(12);
            // Quotes are stripped only when the same kind closes the value; escapes inside it are
            // left as they are.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            if (!value.empty()) return value;
        }
    }
    return {};
}

}  // namespace

std::string GetFileTypeSmallIcon(const std::string& extension) {
    if (extension.empty()) return {};
    const std::vector<std::string> folders = DataFolders();
    const std::string type = MimeTypeOfExtension(folders, extension);
    if (type.empty()) return {};
    for (const std::string& name : IconNames(folders, type)) {
        for (const std::string& folder : folders) {
            // Names form the outer loop, so a specific icon in any folder beats a generic one in
            // the first folder.
            for (const char* theme : {"hicolor", "Adwaita"}) {
                const std::string file = folder + "/icons/" + theme + "/16x16/mimetypes/" + name + ".png";
                if (FileExists(file)) return file;
            }
        }
    }
    return {};
}

std::string GetOsProductName() {
    const std::string pretty = OsReleasePrettyName();
    if (!pretty.empty()) return pretty;
    // Without an os-release name, the platform version text is used only when that version is
    // known; otherwise the result is empty.
    return platform::GetOsVersion().known ? platform::OsVersionText() : std::string();
}

void DebugTraceA(const char* format, ...) {
    std::string text = "\r\n 企业网盘--";
    if (format) text += format;
    platform::Trace(text);
}
