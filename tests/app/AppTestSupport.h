#pragma once

// Helpers of the program's window tests: finding dialogs the program opens
// on its own, and acting on them from the window thread while a modal loop
// runs.
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ProgramFolders.h"
#include "store/InstallationDatabases.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace tavlo::test {

// A visible top-level window of that object name, or null.
inline QWidget* FindShownWindow(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

// A child control of a window by its id (object name).
template <typename T = QWidget>
T* Control(QWidget* window, const char* id) {
    return window ? window->findChild<T*>(QString::fromLatin1(id)) : nullptr;
}

inline void Click(QWidget* window, const char* id) {
    if (auto* b = Control<QAbstractButton>(window, id)) b->click();
}

// Polls on the window thread (every 10 ms, while any event loop runs) until
// `ready` holds, then runs `act` once. Gives up after `limit`, running
// `timedOut` instead when given.
inline void When(std::function<bool()> ready, std::function<void()> act,
                 std::chrono::milliseconds limit = std::chrono::seconds(60), std::function<void()> timedOut = {}) {
    auto* timer = new QTimer(qApp);
    timer->setObjectName("tavlo-test-when");
    const auto end = std::chrono::steady_clock::now() + limit;
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (ready()) {
            timer->stop();
            timer->deleteLater();
            act();
        } else if (std::chrono::steady_clock::now() > end) {
            timer->stop();
            timer->deleteLater();
            if (timedOut) timedOut();
        }
    });
    timer->start(10);
}

// Stops every poller of When that has not run yet (their captures end
// with the test that made them).
inline void CancelPendingWhens() {
    for (QTimer* timer : qApp->findChildren<QTimer*>("tavlo-test-when", Qt::FindDirectChildrenOnly)) delete timer;
}

// Cancels the pending pollers at the end of its scope.
struct WhenScope {
    WhenScope() = default;
    WhenScope(const WhenScope&) = delete;
    WhenScope& operator=(const WhenScope&) = delete;
    ~WhenScope() { CancelPendingWhens(); }
};

// When the window of that name shows, runs `act` with it.
inline void WhenShown(const QString& name, std::function<void(QWidget*)> act,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    When([name] { return FindShownWindow(name) != nullptr; }, [name, act] { act(FindShownWindow(name)); }, limit);
}

// The canonical path of a folder (test folders may sit below a link).
inline std::string Canonical(const std::string& path) {
    std::error_code error;
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, error);
    return error ? path : p.string();
}

// The data folder with its databases, and desktop side effects (the file
// manager bookmark of the sync folder) kept inside the test's folder.
class AppEnvironment {
public:
    AppEnvironment() : env_("XDG_CONFIG_HOME", folder_.file("xdg-config").c_str()) {
        std::filesystem::create_directories(folder_.file("xdg-config"));
        EnsureInstallationDatabases(platform::DataFolder() + "/config");
    }

private:
    TempDir folder_;
    ScopedEnv env_;
};

}  // namespace tavlo::test
