#pragma once

#include <string>

#include "store/CFenwixDbBase.h"

// The process-wide connection to the sync root's state database that stays
// open from the first sync-root access object until process exit. Opening it
// creates the database file when it is missing. No statement runs on it.
class CDummyTable : public CFenwixDbBase {
public:
    explicit CDummyTable(const std::string& path);
    ~CDummyTable() override;
};
