/*
 * Creates and removes a uniquely named temporary folder, and provides small file helpers that
 * report failure by return value, not by exceptions.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tavlo::test {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string becomes the created
    // folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Removal errors go into ec and are ignored rather than thrown.
    std::filesystem::remove_all(path_, ec);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsSymlink(const std::string& path) {
    std::error_code ec;
    // On error the returned status counts as neither a link nor existing, so both checks give
    // false.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

bool ExistsNoFollow(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace tavlo::test
