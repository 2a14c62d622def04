#pragma once

// The signals that ask the program to end (SIGTERM when the desktop session
// ends, SIGINT from a terminal, SIGHUP when the terminal goes away) are
// turned into a byte on a pipe: the handler only writes that byte, and the
// window thread reads the pipe and runs the menu's exit path, so no signal
// ever cuts a write short.
namespace StopSignals {

// Installs the handlers and makes the pipe (once per process). Called
// before any thread starts. Signals that the shell had set to be ignored
// (background jobs) are caught as well.
bool Install();

// The pipe's read end (-1 before Install): readable once a stop signal came.
int ReadFd();

// Whether a stop signal came since Install; reads the pipe empty.
bool TakePending();

// Whether a stop signal came since Install, without reading the pipe.
bool Arrived();

}  // namespace StopSignals
