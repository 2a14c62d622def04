/*
 * Looks up a numbered icon file in the skins and, when it exists, makes it the application's
 * default window icon.
 */
#include "ui/desktop/ProgramIcon.h"

#include <QApplication>
#include <QFile>
#include <string>

#include "ui/SkinFolders.h"

namespace ui {

QIcon ProgramIcon(unsigned resourceId) {
    const QString file =
        QString::fromStdString(ResolveSkinFile("skins/icons/" + std::to_string(resourceId) + ".png", {}));
    return QFile::exists(file) ? QIcon(file) : QIcon();
}

bool InstallProgramIcon(unsigned resourceId) {
    const QIcon icon = ProgramIcon(resourceId);
    // A missing file leaves the current application icon unchanged.
    if (icon.isNull()) return false;
    QApplication::setWindowIcon(icon);
    return true;
}

}  // namespace ui
