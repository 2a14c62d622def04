// Every benchmark program runs inside a temporary folder of its own. Before
// anything else in the program runs, HOME, the XDG folders and TMPDIR point
// into a fresh "tavlo-bench-XXXXXX" in the system's temporary folder, so
// nothing a benchmark writes (nor a program it starts, which inherits them)
// lands in the user's home: no file-manager bookmark, autostart entry, data
// folder or cache. Folders the benchmarks make in the temporary folder lie
// inside it too. When the program ends (main returns or exit is called),
// the folder and everything in it are removed.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class Sandbox {
public:
    Sandbox() {
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "tavlo-bench-XXXXXX").string();
        if (error || mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "bench: no temporary folder could be made; HOME stays as it is\n");
            return;
        }
        root_ = pattern;
        Point("HOME", "home");
        Point("XDG_CONFIG_HOME", "home/.config");
        Point("XDG_DATA_HOME", "home/.local/share");
        Point("XDG_STATE_HOME", "home/.local/state");
        Point("XDG_CACHE_HOME", "home/.cache");
        Point("XDG_RUNTIME_DIR", "run");
        Point("TMPDIR", "tmp");
    }

    ~Sandbox() {
        if (root_.empty()) return;
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }

    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

private:
    // Makes the folder (private to the user, as the runtime folder must
    // be) and points the variable at it.
    void Point(const char* variable, const char* relative) {
        const std::string path = root_ + "/" + relative;
        std::error_code error;
        std::filesystem::create_directories(path, error);
        ::chmod(path.c_str(), 0700);
        ::setenv(variable, path.c_str(), 1);
    }

    std::string root_;
};

// Made before, and removed after, every other object of the program.
__attribute__((init_priority(101))) Sandbox sandbox;

}  // namespace
