#pragma once

// What runs after a successful login until the user exits or logs out:
// the main window's modal run. Start-up makes it, runs it on the window
// thread and destroys it when it returns (its teardown stops sync and
// logs out).
class MainStage {
public:
    virtual ~MainStage() = default;
    // Runs until exit or log-out (window thread).
    virtual void Run() = 0;
    // The menu's exit path without its question, for a stop signal: stop
    // sync, then end Run (window thread; Run may not have begun yet).
    virtual void RequestExit() = 0;
};
