#pragma once

#include <atomic>

// Process-wide flags of the program, each a single word written by one
// thread and read by others.

// Set by the login worker when the login dialog ends with a logged-in
// account and a usable sync folder; read by start-up after the dialog.
extern std::atomic<bool> g_loginSucceeded;
// Set when the account was logged in at start without the user (auto-login).
extern std::atomic<bool> g_autoLoggedIn;
// Whether the user paused sync; a login and a chosen sync folder clear it.
extern std::atomic<bool> g_syncPaused;
// Written by the unlink confirmation when it ends with OK: delete the
// server folder too. Read by the stop-syncing action.
extern std::atomic<bool> g_unlinkDeleteRemote;
