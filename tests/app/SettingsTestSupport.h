#pragma once

// Helpers of the settings window's tests: a stand-in main window that
// records the messages it gets, tinyproxy on loopback and a bounded
// event-loop wait.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/ProcessUntil.h"
#include "support/TempDir.h"
#include "ui/CWindowWnd.h"

extern char** environ;

namespace settingstest {

using tavlo::test::ProcessUntil;

// Registered under the main window's class; records every message of the
// program's range (WM_USER and up) and hands it to onMessage.
class FakeMainWindow : public ui::CWindowWnd {
public:
    std::string GetWindowClassName() const override { return "CDlgMainFrameWndUI"; }
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (uMsg >= ui::WM_USER) {
            received_.push_back(uMsg);
            lastWParam_ = wParam;
            if (onMessage) onMessage(uMsg);
            return 0;
        }
        return ui::CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }
    const std::vector<unsigned>& Received() const { return received_; }
    ui::WPARAM LastWParam() const { return lastWParam_; }

    std::function<void(unsigned)> onMessage;

private:
    std::vector<unsigned> received_;
    ui::WPARAM lastWParam_ = 0;
};

using tavlo::test::FreePort;

inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// tinyproxy in the foreground with a configuration of its own, stopped by
// its process id when the object goes.
class TinyProxy {
public:
    explicit TinyProxy(const std::string& folder) {
        port_ = FreePort();
        const std::string config = folder + "/tinyproxy.conf";
        tavlo::test::WriteFile(config, "Port " + std::to_string(port_) +
                                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                                           "LogLevel Info\nLogFile \"" +
                                           folder + "/tinyproxy.log\"\n");
        const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
        if (::posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 100 && !Accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~TinyProxy() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool running() const { return pid_ > 0 && Accepts(port_); }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace settingstest
