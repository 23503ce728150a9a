#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/cli/cli_platform.h"
#include "serial/open_hint.h"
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

PortProblemReport describePortProblem(const std::string& name) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0)
        return {PortProblem::Missing, "no such port: " + name + " (" + std::strerror(errno) + ")"};
    // The window's hint: the device's group and the command to join it, or the programs
    // that hold the port.
    const bool denied = ::access(name.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
    const std::string hint = openHintText(explainOpenFailure(name, denied ? EACCES : EBUSY));
    if (denied)
        return {PortProblem::NoPermission,
                hint.empty() ? "no permission to open " + name : "cannot open " + name + ": " + hint};
    return {PortProblem::Busy,
            hint.empty() ? "port " + name + " is busy: another program holds it" : "cannot open " + name + ": " + hint};
}

}  // namespace corvexia::cli
