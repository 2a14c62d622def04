#pragma once

#include <functional>

// Runs `call` on the window (main) thread and returns when it has run.
// Called on the window thread, it runs at once; from another thread it is
// queued to the window thread, and the caller waits. Widgets live on the
// window thread only, so a worker that must show a dialog or a message box
// goes through here. The window thread must not be waiting for the caller.
void RunOnMainThread(const std::function<void()>& call);

// Whether the calling thread is the window thread.
bool IsMainThread();
