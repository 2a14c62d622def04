#pragma once

#include <string>
#include <string_view>

namespace ui {

// The folder of the read-only skins ("skins"): beside the executable, else
// under the install prefix's share/tavlo (found from the executable's folder,
// then the configured prefix), else the source tree's (a developer build run
// from the build folder). No trailing "/".
std::string SkinRoot();

// The folder that holds "skins", with a trailing "/": what the program's
// windows call the instance path when they name "skins/skinsAll".
std::string InstancePath();

// The file an image or description name stands for. Backslashes count as
// "/". An absolute path stays; a name that begins with "skins/" is taken
// below the skins root, then below the data folder's "skins" (where windows
// keep images they make themselves); any other name is taken below
// baseFolder. The result need not exist.
std::string ResolveSkinFile(std::string_view name, std::string_view baseFolder);

}  // namespace ui
