/*
 * Maps a resource number to its skin icon file, or to an empty icon when that file is absent.
 */
#include "ProgramIcon.h"

#include <QFile>
#include <string>

#include "ui/SkinFolders.h"

namespace ui {

QIcon ProgramIcon(unsigned resourceId) {
    // Because the name begins with "skins/", the empty base folder is never used.
    const QString file =
        QString::fromStdString(ResolveSkinFile("skins/icons/" + std::to_string(resourceId) + ".png", {}));
    return QFile::exists(file) ? QIcon(file) : QIcon();
}

}  // namespace ui
