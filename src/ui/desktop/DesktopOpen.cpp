/*
 * Hands a local folder or a web address to the desktop's opener on the window thread, after
 * refusing relative paths and any scheme other than http or https.
 */
#include "ui/desktop/DesktopOpen.h"

#include <QDesktopServices>
#include <QUrl>

#include "ui/MainThreadCall.h"

bool OpenFolderInFileManager(const std::string& folder) {
    // An empty or relative path is refused before anything is opened.
    if (folder.empty() || folder[0] != '/') return false;
    bool ok = false;
    RunOnMainThread([&] { ok = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))); });
    return ok;
}

bool OpenWebPage(const std::string& url) {
    // The address arrives escaped; it is taken byte for byte, not escaped again.
    QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::TolerantMode);
    if (!target.isValid() || (target.scheme() != "http" && target.scheme() != "https")) return false;
    bool ok = false;
    RunOnMainThread([&] { ok = QDesktopServices::openUrl(target); });
    return ok;
}
