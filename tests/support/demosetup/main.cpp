// tavlo-demo-setup: prepares a data folder ($TAVLO_HOME) so that tavlo logs
// in by itself: the server address in site.ini, and a saved login with the
// password saved, auto-login on and the sync folder set. Used by the demo
// script and by the tests that run the tavlo program.
//   tavlo-demo-setup --server HOST:PORT --user NAME --password PASSWORD --folder DIR
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/ProgramFolders.h"
#include "store/InstallationDatabases.h"
#include "store/LoginProfile.h"
#include "store/LoginProfileStore.h"
#include "store/ProgramPaths.h"
#include "store/SiteConfig.h"

namespace {

int Usage() {
    std::cerr << "usage: tavlo-demo-setup --server HOST:PORT --user NAME --password PASSWORD --folder DIR\n"
                 "(writes into the data folder $TAVLO_HOME)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string server, user, password, folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--server") server = argv[i + 1];
        else if (arg == "--user") user = argv[i + 1];
        else if (arg == "--password") password = argv[i + 1];
        else if (arg == "--folder") folder = argv[i + 1];
        else return Usage();
    }
    if (argc % 2 == 0 || server.empty() || user.empty() || folder.empty()) return Usage();
    if (server.find("://") != std::string::npos || server.find('/') != std::string::npos) {
        std::cerr << "tavlo-demo-setup: --server takes HOST:PORT only\n";
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
    std::string root = absolute.generic_string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    const std::string config = GetProgramPath("config");
    if (!platform::EnsureFolder(config) || !EnsureInstallationDatabases(config)) {
        std::cerr << "tavlo-demo-setup: cannot prepare " << config << "\n";
        return 1;
    }
    const std::string ini = GetSiteIniPath();
    WriteWebIp(ini, server);
    WriteIpServer(ini, server);
    WriteUpdateServer(ini, server);

    LoginProfile profile;
    profile.username = user;
    profile.password = password;
    profile.cache_dir = root;
    profile.save_pass = 1;
    profile.auto_login = 1;
    SaveLoginProfile(ini, profile, true, true);
    SaveLoginProfile(ini, profile, false, true);

    LoginProfile check;
    if (LoadLoginProfile(ini, check, true) != 1 || check.password != password || check.cache_dir != root) {
        std::cerr << "tavlo-demo-setup: the saved login cannot be read back from " << ini << "\n";
        return 1;
    }
    std::cout << "tavlo-demo-setup: " << ini << ": server " << ReadIpServer(ini) << ", user " << user
              << ", sync folder " << root << ", auto-login on\n";
    return 0;
}
