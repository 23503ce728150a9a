// A pseudo-terminal whose master side plays the target (or the host) in a test. The
// terminal side stays open here all along, so the master never reads EIO while the
// program under test has the port closed, and the terminal's settings and input queue can
// be looked at.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/file_descriptor.h"

namespace corvexia::testing {

class TestPty {
public:
    // raw: the terminal side starts in raw mode, as a program that never sets it up
    // would otherwise see line discipline at work.
    explicit TestPty(bool raw = false) {
        int master = -1, terminal = -1;
        char name[128] = {};
        if (::openpty(&master, &terminal, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        master_ = FileDescriptor(master);
        terminal_ = FileDescriptor(terminal);
        name_ = name;
        // The programs a test starts are not given either side: one holding the master
        // side would count as the line's far end.
        for (const int side : {master, terminal}) ::fcntl(side, F_SETFD, FD_CLOEXEC);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        if (raw) {
            termios t{};
            ::tcgetattr(terminal, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(terminal, TCSANOW, &t);
        }
    }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    const std::string& name() const { return name_; }
    int master() const { return master_.get(); }
    int terminal() const { return terminal_.get(); }

    // True when every byte went to the master side.
    bool send(const std::vector<std::uint8_t>& bytes) const {
        return ::write(master_.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Up to count bytes from the master side, fewer when the time runs out; whileWaiting
    // runs between polls (a test's event loop, say).
    std::vector<std::uint8_t> receive(std::size_t count, std::chrono::milliseconds limit,
                                      const std::function<void()>& whileWaiting = {}) const {
        std::vector<std::uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master_.get(), POLLIN, 0};
            if (::poll(&ready, 1, whileWaiting ? 1 : 20) > 0) {
                std::uint8_t buffer[512];
                const ssize_t got = ::read(master_.get(), buffer, std::min(sizeof buffer, count - bytes.size()));
                if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
            }
            if (whileWaiting) whileWaiting();
        }
        return bytes;
    }

    // Bytes written to the terminal side that no one has read from it yet.
    int waitingInput() const {
        int count = 0;
        ::ioctl(terminal_.get(), FIONREAD, &count);
        return count;
    }

    termios settings() const {
        termios t{};
        ::tcgetattr(terminal_.get(), &t);
        return t;
    }

    // The target's side goes away: the terminal side then hangs up.
    void closeMaster() { master_.reset(); }

private:
    FileDescriptor master_;
    FileDescriptor terminal_;
    std::string name_;
};

}  // namespace corvexia::testing
