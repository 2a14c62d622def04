#pragma once

// The helper module: local and server path texts, files and folders, time
// stamps, short text conversions and the user-interface utilities, each
// group in its own header.

#include "store/HelperFiles.h"
#include "store/HelperPaths.h"
#include "store/HelperText.h"
#include "store/HelperTime.h"
#include "store/HelperUi.h"
