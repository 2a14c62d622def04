// tavlo-testserver: the loopback test server as a program, so that the
// client can be run end to end on one machine.
//
//   tavlo-testserver --root FOLDER [--port N] --user NAME:PASSWORD [--user ...]
//                    [--https CERT KEY] [--base /uspace]
//
// Each user's files live in FOLDER/NAME. It prints the server URL and the
// value for site.ini's ip_server, then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/testserver/TestServer.h"

namespace {

struct Arguments {
    std::string root;
    std::string base = "/uspace";
    int port = 0;
    std::vector<std::pair<std::string, std::string>> users;
    std::string cert;
    std::string key;
};

void usage() {
    std::cerr << "usage: tavlo-testserver --root FOLDER [--port N] --user NAME:PASSWORD [--user ...]\n"
                 "                        [--https CERT KEY] [--base /uspace]\n";
}

bool parseArguments(int argc, char** argv, Arguments& out) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* value = nullptr;
        if (arg == "--root" && (value = next())) {
            out.root = value;
        } else if (arg == "--base" && (value = next())) {
            out.base = value;
        } else if (arg == "--port" && (value = next())) {
            out.port = std::atoi(value);
            if (out.port < 0 || out.port > 65535) return false;
        } else if (arg == "--user" && (value = next())) {
            std::string account = value;
            std::size_t colon = account.find(':');
            if (colon == std::string::npos || colon == 0) return false;
            out.users.emplace_back(account.substr(0, colon), account.substr(colon + 1));
        } else if (arg == "--https" && i + 2 < argc) {
            out.cert = argv[++i];
            out.key = argv[++i];
        } else {
            return false;
        }
    }
    return !out.root.empty() && !out.users.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parseArguments(argc, argv, args)) {
        usage();
        return 2;
    }
    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    tavlo::test::TestServer server(args.root, args.base);
    for (const auto& [name, password] : args.users) {
        if (!server.addUser({.userName = name, .password = password})) {
            std::cerr << "tavlo-testserver: cannot add user \"" << name << "\"\n";
            return 2;
        }
    }
    if (!args.cert.empty()) server.useHttps(args.cert, args.key);
    if (!server.start(static_cast<std::uint16_t>(args.port))) {
        std::cerr << "tavlo-testserver: cannot listen on 127.0.0.1:" << args.port << "\n";
        return 1;
    }
    std::cout << "tavlo-testserver serving " << server.baseUrl() << "\n"
              << "site.ini [system] ip_server=" << server.hostPort() << "\n";
    for (const auto& [name, password] : args.users)
        std::cout << "user " << name << " (id " << server.account(name).userId << ") files in "
                  << server.spaceFolder(name) << "\n";
    std::cout.flush();

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    auto violations = server.violations();
    if (!violations.empty()) std::cerr << "requests the server rejected:\n" << server.describeViolations();
    return 0;
}
