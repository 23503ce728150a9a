// A program under test as a child process: started with fork and exec (which the race
// detector follows, where QProcess's spawning confuses it), its standard output and error
// collected, killed if a test leaves it running. A child that cannot start says on its
// standard error which step failed, and every wait stops as soon as the child has ended.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/file_descriptor.h"

extern char** environ;

namespace corvexia::testing {

struct ChildOptions {
    // Run from this folder; empty for the test's own.
    std::filesystem::path workingFolder{};
    // NAME=VALUE pairs put in front of the test's own environment.
    std::vector<std::string> environment{};
    // Standard input from the null device instead of the test's own.
    bool nullInput = true;
    // Run as this user and group (the test running as root); none for the test's own.
    std::optional<std::pair<uid_t, gid_t>> user = std::nullopt;
};

class ChildProcess {
public:
    ChildProcess(std::vector<std::string> arguments, const ChildOptions& options = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        stdout_ = FileDescriptor(out[0]);
        stderr_ = FileDescriptor(err[0]);
        FileDescriptor outWrite(out[1]), errWrite(err[1]);
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        ::fcntl(err[0], F_SETFL, O_NONBLOCK);

        // Everything the child needs is made before the fork: after it, only calls that
        // are safe in a child of a threaded program.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = options.environment;
        for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const std::string folder = options.workingFolder.string();
        const bool nullInput = options.nullInput;
        const auto user = options.user;
        // The child's words when it cannot start, made here: after the fork it may only
        // write them.
        const std::string cannotBecomeUser = "test child: cannot take the user and group to run as";
        const std::string cannotEnter = "test child: cannot enter " + folder;
        const std::string cannotRun = "test child: cannot run " + arguments.front();

        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            if (nullInput) {
                const int null = ::open("/dev/null", O_RDONLY);
                if (null >= 0) ::dup2(null, STDIN_FILENO);
            }
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0))
                failInChild(cannotBecomeUser, 125);
            if (!folder.empty() && ::chdir(folder.c_str()) != 0) failInChild(cannotEnter, 126);
            ::execve(argv[0], argv.data(), envp.data());
            failInChild(cannotRun, 127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }

    // The exit code (128 + the signal for a killed child) once the child has ended, or
    // nothing when it is still running after limit; whileWaiting runs between looks.
    std::optional<int> waitForExit(std::chrono::milliseconds limit, const std::function<void()>& whileWaiting = {}) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            if (reap(WNOHANG)) break;
            if (std::chrono::steady_clock::now() > deadline) break;
            // A child whose pipe is full would never end.
            collect();
            if (whileWaiting)
                whileWaiting();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        collect();
        return status_;
    }

    // Waits until done() holds while the child runs: false when the time is up, and at once
    // when the child has ended (Ended() then says how).
    bool waitWhileRunning(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            collect();
            if (reap(WNOHANG) || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // How the child ended, for a failed check: its status and what it said, or that it
    // still runs.
    std::string Ended() {
        collect();
        if (!status_ && !reap(WNOHANG)) return "the child is still running";
        return "the child ended with status " + std::to_string(*status_) + "; it said: " + errors_;
    }
    // The signal that ended the child, if one did.
    std::optional<int> endingSignal() const { return signal_; }

    // Waits until the child has printed text on its standard output.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit,
                       const std::function<void()>& whileWaiting = {}) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            collect();
            if (output_.find(text) != std::string::npos) return true;
            if (reap(WNOHANG)) {
                collect();
                return output_.find(text) != std::string::npos;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (whileWaiting) {
                whileWaiting();
            } else {
                pollfd ready{stdout_.get(), POLLIN, 0};
                ::poll(&ready, 1, 20);
            }
        }
    }

    // What the child has printed so far.
    const std::string& output() {
        collect();
        return output_;
    }
    const std::string& errors() {
        collect();
        return errors_;
    }

    // Whether the child has put its own handler on the signal, from its status file.
    bool catches(int signalNumber) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signalNumber - 1)) & 1;
        }
        return false;
    }

private:
    // Only async-signal-safe calls: the text and the error number, then the end.
    [[noreturn]] static void failInChild(const std::string& text, int code) {
        const int error = errno;
        char number[16];
        int at = sizeof number;
        int rest = error;
        do {
            number[--at] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest > 0 && at > 0);
        [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
        ignored = ::write(STDERR_FILENO, " (errno ", 8);
        ignored = ::write(STDERR_FILENO, number + at, sizeof number - static_cast<std::size_t>(at));
        ignored = ::write(STDERR_FILENO, ")\n", 2);
        ::_exit(code);
    }

    // Takes the child's status once it has ended; true when it has.
    bool reap(int options) {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, options) != pid_) return false;
        if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    void collect() {
        drain(stdout_, output_);
        drain(stderr_, errors_);
    }
    static void drain(const FileDescriptor& fd, std::string& into) {
        if (!fd) return;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(got));
    }

    pid_t pid_ = -1;
    FileDescriptor stdout_;
    FileDescriptor stderr_;
    std::string output_;
    std::string errors_;
    std::optional<int> status_;
    std::optional<int> signal_;
};

}  // namespace corvexia::testing
