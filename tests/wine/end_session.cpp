// corvexia-end-session: starts a program and, once a trigger file appears, ends its
// session the way a logoff does: WM_QUERYENDSESSION and then WM_ENDSESSION to each of its
// top-level windows, each waited for, and then the process is ended at once, as the
// system may end it as soon as its windows have answered. Whatever the program keeps
// must be on disk by then.
//
//   corvexia-end-session TRIGGER-FILE PROGRAM [ARGUMENTS...]
//
// Exit codes: 0 the session was ended; 1 the program could not be started, ended on its
// own or showed no window; 2 usage; 3 no trigger within two minutes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Windows {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
    auto& windows = *reinterpret_cast<Windows*>(context);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == windows.processId) windows.found.push_back(window);
    return TRUE;
}

std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out(1, '"');
    for (char c : argument) {
        if (c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool exists(const char* path) {
    return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: corvexia-end-session TRIGGER-FILE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    std::string commandLine;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) commandLine += ' ';
        commandLine += quoted(argv[i]);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        std::fprintf(stderr, "corvexia-end-session: cannot start %s (error %lu)\n", argv[2], ::GetLastError());
        return 1;
    }
    ::CloseHandle(process.hThread);

    for (int waited = 0; !exists(argv[1]); waited += 50) {
        if (::WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            std::fprintf(stderr, "corvexia-end-session: the program ended on its own\n");
            return 1;
        }
        if (waited > 120000) {
            ::TerminateProcess(process.hProcess, 1);
            return 3;
        }
    }

    // The window may answer its target before it is first shown (a cold Wine prefix is
    // slow to draw): give it time to appear.
    Windows windows{process.dwProcessId, {}};
    for (int waited = 0; waited <= 30000; waited += 50) {
        ::EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
        if (!windows.found.empty() || ::WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
    }
    if (windows.found.empty()) {
        std::fprintf(stderr, "corvexia-end-session: the program has no window\n");
        ::TerminateProcess(process.hProcess, 1);
        return 1;
    }
    DWORD_PTR answer = 0;
    int agreed = 0;
    for (HWND window : windows.found) {
        if (::SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer) &&
            answer)
            ++agreed;
    }
    for (HWND window : windows.found)
        ::SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer);
    ::TerminateProcess(process.hProcess, 0);
    ::WaitForSingleObject(process.hProcess, 5000);
    ::CloseHandle(process.hProcess);
    std::printf("windows: %zu, agreed to end: %d\n", windows.found.size(), agreed);
    return 0;
}
