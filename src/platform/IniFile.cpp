#include "IniFile.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "AtomicFile.h"
#include "ProgramFolders.h"

namespace platform {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// All profile calls of the process go through one lock, so a write's
// read-modify-replace never interleaves with another call.
std::mutex& ProfileLock() {
    static std::mutex lock;
    return lock;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The file as lines without their terminators, with what is needed to write
// it back in the same form.
struct IniText {
    bool bom = false;
    bool crlf = false;
    std::vector<std::string> lines;
};

IniText Load(const std::string& file) {
    IniText t;
    std::string bytes;
    if (!ReadWholeFile(file, bytes)) return t;
    std::string_view v(bytes);
    if (v.substr(0, kBom.size()) == kBom) {
        t.bom = true;
        v.remove_prefix(kBom.size());
    }
    t.crlf = v.find("\r\n") != std::string_view::npos;
    while (!v.empty()) {
        std::size_t nl = v.find('\n');
        std::string_view line = v.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        t.lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        v.remove_prefix(nl + 1);
    }
    return t;
}

bool Store(const std::string& file, const IniText& t) {
    // The program has no installer here: the first write also makes the
    // folder that holds the file.
    std::string folder = std::filesystem::path(file).parent_path().string();
    if (!folder.empty() && !EnsureFolder(folder)) return false;
    std::string out;
    if (t.bom) out += kBom;
    const char* eol = t.crlf ? "\r\n" : "\n";
    for (const std::string& line : t.lines) {
        out += line;
        out += eol;
    }
    return WriteFileAtomically(file, out);
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    std::size_t close = line.find(']');
    std::string_view name = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    return Trim(name);
}

// Key and raw value of a "key=value" line; nothing for comments and lines
// without "=".
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';') return std::nullopt;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::make_pair(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
}

// Index range [begin, end) of the first section with this name; begin is
// the header line. Nothing when the section is missing.
std::optional<std::pair<std::size_t, std::size_t>> FindSection(const IniText& t, std::string_view section) {
    std::string_view wanted = Trim(section);
    for (std::size_t i = 0; i < t.lines.size(); ++i) {
        auto name = SectionName(t.lines[i]);
        if (!name || !EqualNoCase(*name, wanted)) continue;
        std::size_t end = i + 1;
        while (end < t.lines.size() && !SectionName(t.lines[end])) ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const IniText& t, std::pair<std::size_t, std::size_t> range, std::string_view key) {
    std::string_view wanted = Trim(key);
    for (std::size_t i = range.first + 1; i < range.second; ++i) {
        auto kv = KeyValue(t.lines[i]);
        if (kv && EqualNoCase(kv->first, wanted)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> ReadValue(const std::string& section, const std::string& key, const std::string& file) {
    IniText t = Load(file);
    auto range = FindSection(t, section);
    if (!range) return std::nullopt;
    auto at = FindKey(t, *range, key);
    if (!at) return std::nullopt;
    std::string_view value = KeyValue(t.lines[*at])->second;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// At most maxChars code points of a UTF-8 text, never cutting a character.
std::string CutToChars(const std::string& s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (chars == maxChars) return s.substr(0, i);
        ++chars;
    }
    return s;
}

// A value or name is one line: a line break would end it on reading anyway
// and could otherwise start a new key or section.
std::string OneLine(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

}  // namespace

std::string GetProfileString(const std::string& section, const std::string& key, const std::string& def,
                             const std::string& file, std::size_t bufferChars) {
    std::lock_guard<std::mutex> guard(ProfileLock());
    std::optional<std::string> value = ReadValue(section, key, file);
    if (bufferChars == 0) return std::string();
    return CutToChars(value ? *value : def, bufferChars - 1);
}

int GetProfileInt(const std::string& section, const std::string& key, int def, const std::string& file) {
    std::optional<std::string> value;
    {
        std::lock_guard<std::mutex> guard(ProfileLock());
        value = ReadValue(section, key, file);
    }
    if (!value) return def;
    std::string_view v = Trim(*value);
    bool negative = false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 0xFFFFFFFFLL) break;  // a value is kept to 32 bits
    }
    return static_cast<int>(negative ? -n : n);
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file) {
    std::lock_guard<std::mutex> guard(ProfileLock());
    IniText t = Load(file);
    std::string line = OneLine(std::string(Trim(key))) + "=" + OneLine(value);
    auto range = FindSection(t, section);
    if (!range) {
        t.lines.push_back("[" + OneLine(std::string(Trim(section))) + "]");
        t.lines.push_back(line);
        return Store(file, t);
    }
    if (auto at = FindKey(t, *range, key)) {
        t.lines[*at] = line;
        return Store(file, t);
    }
    // A new key goes after the section's last non-blank line, so the blank
    // line that separates it from the next section stays where it is.
    std::size_t insertAt = range->second;
    while (insertAt > range->first + 1 && Trim(t.lines[insertAt - 1]).empty()) --insertAt;
    t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    return Store(file, t);
}

bool DeleteProfileKey(const std::string& section, const std::string& key, const std::string& file) {
    std::lock_guard<std::mutex> guard(ProfileLock());
    IniText t = Load(file);
    auto range = FindSection(t, section);
    if (!range) return true;
    auto at = FindKey(t, *range, key);
    if (!at) return true;
    t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(*at));
    return Store(file, t);
}

bool DeleteProfileSection(const std::string& section, const std::string& file) {
    std::lock_guard<std::mutex> guard(ProfileLock());
    IniText t = Load(file);
    auto range = FindSection(t, section);
    if (!range) return true;
    t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(range->first),
                  t.lines.begin() + static_cast<std::ptrdiff_t>(range->second));
    return Store(file, t);
}

}  // namespace platform
