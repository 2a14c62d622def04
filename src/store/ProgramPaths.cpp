#include "store/ProgramPaths.h"

#include "platform/OsVersion.h"
#include "platform/ProgramFolders.h"

namespace {

// The newest (workstation) code of the version table: the one that stands
// for "current desktop system" to every caller.
constexpr int kCurrentDesktopCode = 12;

}  // namespace

std::string GetProgramPath(const std::string& relative) { return platform::DataFolder() + "/" + relative; }

std::string GetSiteIniPath() { return GetProgramPath("config/site.ini"); }

int GetOsVersionCode(int& code) {
    platform::OsVersion version = platform::GetOsVersion();
    if (!version.known) {
        code = -1;
        return 0;
    }
    code = kCurrentDesktopCode;
    return 1;
}
