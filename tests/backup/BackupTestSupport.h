#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/WindowEndpoint.h"
#include "platform/WindowRegistry.h"
#include "store/BackupPolicy.h"
#include "store/CLocalDb.h"
#include "store/InstallationDatabases.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"

namespace tavlo::test {

// A user.db3 with its tables in a temporary config folder.
class TempUserDb {
public:
    TempUserDb() {
        EnsureInstallationDatabases(dir_.str());
        db_ = std::make_unique<CLocalDb>(dir_.str(), DB_USER);
    }
    CLocalDb& db() { return *db_; }
    std::vector<BackupPolicy> Plans(const std::string& user) {
        std::vector<BackupPolicy> plans;
        db_->LoadPolicies(user, plans);
        return plans;
    }

private:
    TempDir dir_;
    std::unique_ptr<CLocalDb> db_;
};

// A client whose core talks to the loopback server; not logged in yet.
inline std::unique_ptr<CSyncClient> ServerClient(const TestServer& server) {
    auto client = std::make_unique<CSyncClient>(std::string());
    client->core().setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                              server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
    return client;
}

// A window of the registry that only records the messages it gets.
class RecordingWindow : public platform::WindowEndpoint {
public:
    RecordingWindow() { id = platform::WindowRegistry::Instance().Register("RecordingWindow", "", this); }
    ~RecordingWindow() override { platform::WindowRegistry::Instance().Unregister(id); }
    std::intptr_t DeliverMessage(const platform::WindowMessage& message) override {
        messages.push_back({message.msg, message.wParam});
        return 0;
    }
    void RunOnOwnerThread(std::function<void()> job) override {
        QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
    }
    platform::WindowId id = 0;
    std::vector<std::pair<unsigned, std::uintptr_t>> messages;
};

// Runs the event loop until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void Pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

template <class T>
T* Child(QWidget* parent, const char* id) {
    return parent->findChild<T*>(QString::fromLatin1(id));
}

// Saves a picture of the widget when TAVLO_SHOTS names a folder.
inline void Shot(QWidget* widget, const std::string& name) {
    const char* folder = std::getenv("TAVLO_SHOTS");
    if (folder == nullptr || *folder == 0) return;
    widget->grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

}  // namespace tavlo::test
