#include "MainThreadCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <future>

bool IsMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void RunOnMainThread(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || IsMainThread()) {
        call();
        return;
    }
    // The caller waits on its own promise (rather than on Qt's blocking
    // connection), so the hand-over is visible to the thread checkers too.
    std::promise<void> done;
    QMetaObject::invokeMethod(
        app,
        [&call, &done] {
            call();
            done.set_value();
        },
        Qt::QueuedConnection);
    done.get_future().wait();
}
