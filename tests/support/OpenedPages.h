#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace tavlo::test {

// Stands where the browser would be (a handler of QDesktopServices):
// records the pages opened.
class OpenedPages : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url);
};

}  // namespace tavlo::test
