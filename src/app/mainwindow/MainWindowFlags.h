#pragma once

#include <atomic>
#include <cstdint>

// Process-wide flags of the main window and its shell requests, each a
// single word written by one thread and read by others.

// An add-to-sync request is being handled; another one is dropped.
extern std::atomic<bool> g_addSyncBusy;
// A stop-syncing request is being handled; another one is dropped.
extern std::atomic<bool> g_unlinkBusy;
// A send-to request is being handled; another one is dropped.
extern std::atomic<bool> g_sendToBusy;
// The account has server-set traffic caps (the settings then show them
// and do not let the user raise them).
extern std::atomic<bool> g_accountHasSpeedCaps;
// The main window's id in the window registry while it runs, else 0.
extern std::atomic<std::uint64_t> g_mainWindow;
