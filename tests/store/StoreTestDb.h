#pragma once

// Direct SQLite access for the store tests (RawDb) and a sync root to open.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/CLocalDb.h"
#include "store/StoreNames.h"
#include "support/RawDb.h"
#include "support/TempDir.h"

namespace tavlo::test {

// A sync root in a temporary folder with its hidden data folder made.
struct SyncRootDir {
    TempDir dir;
    SyncRootDir() { std::filesystem::create_directories(dir.path() / kHiddenDataFolder); }
    std::string root() const { return dir.str(); }
    std::string dbFile() const { return CLocalDb::MakeDbPath(dir.str(), DB_SYNCROOT); }
};

}  // namespace tavlo::test
