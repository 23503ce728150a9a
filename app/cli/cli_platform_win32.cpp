#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>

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
            // The second one goes to the default handler, which ends the program.
            return interrupts.fetch_add(1) == 0 ? TRUE : FALSE;
        default:
            return FALSE;
    }
}

// The device path CreateFile takes for a port name: COM10 and above need the \\.\ prefix.
std::string devicePath(const std::string& name) {
    if (name.rfind("\\\\.\\", 0) == 0) return name;
    return "\\\\.\\" + name;
}

}  // namespace

void installInterruptHandler() {
    ::SetConsoleCtrlHandler(onControlEvent, TRUE);
}

bool interruptRequested() {
    return interrupts.load() > 0;
}

bool errorStreamIsTerminal() {
    if (!_isatty(_fileno(stderr))) return false;
    const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode)) return false;
    return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

PortProblemReport describePortProblem(const std::string& name) {
    const HANDLE handle =
        ::CreateFileA(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return {PortProblem::Busy, "port " + name + " is busy: another program holds it"};
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return {PortProblem::Missing, "no such port: " + name};
    if (error == ERROR_ACCESS_DENIED)
        return {PortProblem::Busy, "port " + name + " is busy: another program holds it (access denied)"};
    return {PortProblem::Busy, "port " + name + " cannot be opened (system error " + std::to_string(error) + ")"};
}

}  // namespace corvexia::cli
