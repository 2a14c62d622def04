#include "app/start/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace StopSignals {
namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_arrived = 0;

void OnSignal(int signal) {
    const int saved = errno;
    g_arrived = 1;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The pipe does not block: when it is full, a byte is there already.
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool Install() {
    if (g_pipe[0] >= 0) return true;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    // A peer that goes away while a socket is written must not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

int ReadFd() { return g_pipe[0]; }

bool Arrived() { return g_arrived != 0; }

bool TakePending() {
    if (g_pipe[0] < 0) return false;
    unsigned char buffer[64];
    bool any = false;
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) any = true;
    return any || g_arrived != 0;
}

}  // namespace StopSignals
