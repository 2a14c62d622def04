/*
 * Finds the program's per-user data folder from environment variables and the executable's folder
 * from /proc/self/exe, and creates folder trees. DataFolder tries TAVLO_HOME first, then an
 * absolute XDG_DATA_HOME, then the home folder. The home folder itself comes from HOME, else the
 * password entry, else /tmp.
 */
#include "ProgramFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string WithoutTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::string DataFolder() {
    std::string home = EnvOrEmpty("TAVLO_HOME");
    // TAVLO_HOME is taken as given, relative or not; only trailing "/" are dropped.
    if (!home.empty()) return WithoutTrailingSlash(home);
    std::string xdg = EnvOrEmpty("XDG_DATA_HOME");
    // The XDG rules say a relative XDG_DATA_HOME is invalid and is ignored.
    if (!xdg.empty() && xdg[0] == '/') return WithoutTrailingSlash(xdg) + "/tavlo";
    return HomeFolder() + "/.local/share/tavlo";
}

std::string ExecutableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On failure the current folder stands in, so callers always get a usable path.
    if (ec) return ".";
    return exe.parent_path().string();
}

bool EnsureFolder(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return true;
    std::filesystem::path p(path);
    // Parents are made first and their result is ignored. The root's parent is the root itself,
    // which ends the recursion, and a single relative name has no parent.
    if (p.has_parent_path() && p.parent_path() != p) EnsureFolder(p.parent_path().string(), mode);
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    // mkdir also fails when the folder appeared meanwhile, so success is judged by whether a
    // folder stands there now.
    return std::filesystem::is_directory(path, ec);
}

}  // namespace platform
