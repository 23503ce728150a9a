#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "app/cli/cli_platform.h"
#include "serial/serial_port.h"

namespace corvexia::cli {

namespace {

std::atomic<int> interrupts{0};
// The signal that asked for the end first.
std::atomic<int> endingSignal{0};

void endBy(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void onInterrupt(int signal) {
    // A write to a target that has stopped reading must not hold up the end.
    EndPortWaitsForShutdown();
    int none = 0;
    endingSignal.compare_exchange_strong(none, signal);
    // The second one: the operator does not want to wait for a clean end.
    if (interrupts.fetch_add(1) >= 1) endBy(signal);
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

std::string hostName() {
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

bool interruptRequested() {
    return interrupts.load() > 0;
}

int endOfRun(int exitCode) {
    const int signal = endingSignal.load();
    if (signal == SIGTERM || signal == SIGHUP) {
        std::fflush(nullptr);
        endBy(signal);
    }
    return exitCode;
}

bool errorStreamIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t errorStreamColumns() {
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace corvexia::cli
