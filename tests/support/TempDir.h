#pragma once

#include <filesystem>
#include <string>

namespace tavlo::test {

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // path() / relative, as a string.
    std::string file(const std::string& relative) const { return (path_ / relative).string(); }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating parent folders. Returns false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Whether the path itself is a symbolic link (not followed).
bool IsSymlink(const std::string& path);
// Whether anything stands at the path, a dangling link included.
bool ExistsNoFollow(const std::string& path);

}  // namespace tavlo::test
