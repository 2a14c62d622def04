/*
 * Defines the header's flags, each starting false or 0: nothing busy, no main window yet.
 */
#include "app/mainwindow/MainWindowFlags.h"

std::atomic<bool> g_addSyncBusy{false};
std::atomic<bool> g_unlinkBusy{false};
std::atomic<bool> g_sendToBusy{false};
std::atomic<bool> g_accountHasSpeedCaps{false};
std::atomic<std::uint64_t> g_mainWindow{0};
