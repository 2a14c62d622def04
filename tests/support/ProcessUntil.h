#pragma once

#include <QApplication>
#include <QElapsedTimer>

namespace tavlo::test {

// Runs the event loop until pred holds or 5 s pass; false when time ran out.
template <class Pred>
bool ProcessUntil(Pred pred) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > 5000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace tavlo::test
