/*
 * A successful open keeps the connection and its lock until destruction.
 */
#include "store/CDummyTable.h"

CDummyTable::CDummyTable(const std::string& path) {
    dbPath = path;
    OpenDb();
}

CDummyTable::~CDummyTable() { CloseDb(); }
