#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "app/cli/cli_platform.h"
#include "serial/serial_port.h"

namespace corvexia::cli {

namespace {

std::atomic<int> interrupts{0};

void onInterrupt(int) {
    // A write to a target that has stopped reading must not hold up the end.
    EndPortWaitsForShutdown();
    if (interrupts.fetch_add(1) >= 1) {
        // The second Ctrl-C: the operator does not want to wait for a clean end.
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
    }
}

}  // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    // A pipe reader that has gone (| head) must not end the run without its summary.
    ::signal(SIGPIPE, SIG_IGN);
}

bool interruptRequested() {
    return interrupts.load() > 0;
}

bool errorStreamIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t errorStreamColumns() {
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace corvexia::cli
