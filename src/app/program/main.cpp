// tavlo: the desktop client.
//   tavlo                  runs the client (or, when it runs already, shows
//                          its sync folder and ends)
//   tavlo --send-to PATH...  hands the paths to the running client, which
//                          moves or copies them into the sync folder
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/start/CDlgLogin.h"
#include "app/start/CtrovaDeskApp.h"
#include "app/start/StopSignals.h"
#include "platform/MessageBox.h"
#include "platform/ShellChannel.h"
#include "store/ProgramPaths.h"
#include "ui/desktop/ProgramIcon.h"
#include "ui/desktop/QtMessageBoxHost.h"
#include "ui/desktop/QtTranslations.h"

namespace {

int SendTo(int argc, char** argv) {
    std::vector<std::string> paths(argv + 2, argv + argc);
    std::string error;
    if (platform::ShellChannel::SendToRunningProgram(paths, &error)) return 0;
    std::cerr << "tavlo: " << error << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--send-to") == 0) return SendTo(argc, argv);
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << "usage: tavlo\n       tavlo --send-to PATH...\n";
        return 0;
    }

    // Before any thread starts, so that every thread leaves the stop
    // signals to the handler.
    StopSignals::Install();

    CtrovaDeskApp app(GetSiteIniPath());
    // The handshakes and the lock need no display: a second start shows the
    // folder and ends even where no window can be opened.
    const CtrovaDeskApp::Start start = app.TakeInstance();
    if (start != CtrovaDeskApp::Start::First) {
        const int code = app.InitInstance();
        app.ExitInstance();
        return code;
    }

    // Without a display the windows cannot open (Qt would end the process
    // with a less helpful message); a platform chosen by hand is taken as is.
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY")) {
        std::cerr << "tavlo: no display ($DISPLAY and $WAYLAND_DISPLAY are empty); the windows cannot open\n";
        return 1;
    }

    QApplication qt(argc, argv);
    QApplication::setApplicationName("tavlo");
    QApplication::setApplicationDisplayName("Tavlo");
    QApplication::setDesktopFileName("tavlo");
    // Closing the last window never ends the run: only exit and log-out do.
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window shows the program's icon, and Qt's own dialogs speak the
    // language of the program's texts.
    ui::InstallProgramIcon(CDlgLogin::kIconId);
    if (!ui::InstallQtTranslations())
        std::cerr << "tavlo: Qt's translations were not found; Qt's own dialogs stay in English\n";
    // Message boxes asked for by any thread open as windows on this one.
    QtMessageBoxHost messageBoxes;
    platform::SetMessageBoxHost(&messageBoxes);
    const int code = app.InitInstance();
    app.ExitInstance();
    platform::SetMessageBoxHost(nullptr);
    return code;
}
