/*
 * Runs a callable on the application object's thread, either directly or through a blocking queued
 * call.
 */
#include "MainThreadCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool IsMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void RunOnMainThread(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object, the call runs on the calling thread.
    if (!app || IsMainThread()) {
        call();
        return;
    }
    // Capturing call by reference holds because the caller blocks until it has run.
    QMetaObject::invokeMethod(app, [&call] { call(); }, Qt::BlockingQueuedConnection);
}
