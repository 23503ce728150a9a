#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>

#include "app/cli/cli_options.h"
#include "app/cli/cli_platform.h"
#include "serial/serial_port.h"

namespace corvexia::cli {

namespace {

std::atomic<int> interrupts{0};

BOOL WINAPI onControlEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // A write to a target that has stopped reading must not hold up the end.
            EndPortWaitsForShutdown();
            if (interrupts.fetch_add(1) == 0) return TRUE;
            // The second one: the operator does not want to wait for a clean end. The
            // program ends at once, as interrupted, not with whatever code the default
            // handler gives (Wine's gives 0, which reads as every board programmed).
            ::TerminateProcess(::GetCurrentProcess(), ExitInterrupted);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

void installInterruptHandler() {
    ::SetConsoleCtrlHandler(onControlEvent, TRUE);
}

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size)) return "unknown";
    return std::string(name, size);
}

bool interruptRequested() {
    return interrupts.load() > 0;
}

// A console's control events end the program with ExitInterrupted, as a caller on Windows
// expects.
int endOfRun(int exitCode) {
    return exitCode;
}

bool errorStreamIsTerminal() {
    if (!_isatty(_fileno(stderr))) return false;
    const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode)) return false;
    return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t errorStreamColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace corvexia::cli
