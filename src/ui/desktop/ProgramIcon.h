#pragma once

#include <QIcon>

namespace ui {

// The program's icon of that resource number ("skins/icons/<number>.png"),
// or an empty icon when the skins do not have it.
QIcon ProgramIcon(unsigned resourceId);

// Makes that icon the application's, which every window without an icon of
// its own (message boxes, Qt's own dialogs) shows. False when the skins do
// not have it.
bool InstallProgramIcon(unsigned resourceId);

}  // namespace ui
