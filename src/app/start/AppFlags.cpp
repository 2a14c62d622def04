/*
 * Defines the program-wide flags, each starting false until some thread sets it.
 */
#include "app/start/AppFlags.h"

std::atomic<bool> g_loginSucceeded{false};
std::atomic<bool> g_autoLoggedIn{false};
std::atomic<bool> g_syncPaused{false};
std::atomic<bool> g_unlinkDeleteRemote{false};
