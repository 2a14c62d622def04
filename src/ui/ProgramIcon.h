#pragma once

#include <QIcon>

namespace ui {

// The program's icon of that resource number ("skins/icons/<number>.png"),
// or an empty icon when the skins do not have it.
QIcon ProgramIcon(unsigned resourceId);

}  // namespace ui
