/*
 * Finds where the read-only skins live and turns skin image and description names into file paths.
 * SkinRoot tries its candidate folders in order on every call. InstancePath and ResolveSkinFile
 * build on it, and ResolveSkinFile also looks in the data folder's copy of the skins.
 */
#include "SkinFolders.h"

#include <filesystem>
#include <system_error>

#include "platform/ProgramFolders.h"

namespace ui {

namespace {

bool IsFolder(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code overload turns a path that cannot be checked into false instead of throwing.
    return std::filesystem::is_directory(p, ec);
}

bool IsFile(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

std::string Slashed(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace

std::string SkinRoot() {
    namespace fs = std::filesystem;
    const fs::path exe = platform::ExecutableFolder();
    const fs::path candidates[] = {
        exe / "skins",
        exe.parent_path() / "share" / "tavlo" / "skins",
#ifdef TAVLO_INSTALL_SKINS_DIR
        fs::path(TAVLO_INSTALL_SKINS_DIR),
#endif
#ifdef TAVLO_SOURCE_SKINS_DIR
        fs::path(TAVLO_SOURCE_SKINS_DIR),
#endif
    };
    for (const auto& c : candidates)
        if (IsFolder(c)) return c.lexically_normal().string();
    // When no candidate exists, the folder beside the executable is returned anyway.
    return (exe / "skins").string();
}

std::string InstancePath() {
    std::string root = SkinRoot();
    // A root ending in "skins" gives its parent folder, followed by "/".
    return std::filesystem::path(root).parent_path().string() + "/";
}

std::string ResolveSkinFile(std::string_view name, std::string_view baseFolder) {
    std::string n = Slashed(name);
    if (n.empty()) return {};
    // A leading slash counts as absolute, and the name is returned unchanged.
    if (n[0] == '/') return n;
    if (n.rfind("skins/", 0) == 0) {
        // For example, "skins\login\a.png" gives the rest "login/a.png".
        std::string rest = n.substr(6);
        std::string installed = SkinRoot() + "/" + rest;
        if (IsFile(installed)) return installed;
        std::string cached = platform::DataFolder() + "/skins/" + rest;
        if (IsFile(cached)) return cached;
        // When neither file is found, the installed path is returned, so the caller sees a missing
        // file there.
        return installed;
    }
    std::string base = Slashed(baseFolder);
    // With no base folder, plain names fall under the skins root.
    if (base.empty()) return SkinRoot() + "/" + n;
    if (base.back() != '/') base += '/';
    return base + n;
}

}  // namespace ui
