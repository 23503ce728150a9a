// The serial port on Linux and other POSIX systems: a terminal device in raw mode, read
// through poll() with the Win32-style total time-out.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "serial/file_descriptor.h"
#include "serial/open_hint.h"
#include "serial/serial_port.h"
#include "serial/terminal_speed.h"
#include "serial/write_run.h"

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace corvexia {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<tcflag_t> sizeFlag(std::uint8_t byteSize) {
    switch (byteSize) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return std::nullopt;
    }
}

std::uint8_t byteSize(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// A pseudo-terminal or a device without modem lines refuses the modem-line calls; that
// leaves nothing to hold off and is no error.
bool noModemLines(int error) {
    return error == ENOTTY || error == EINVAL;
}

// Pending bytes are still read after a hang-up; the hang-up itself shows as end of file
// or as EIO.
bool transientError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Made before main and written once by EndPortWaitsForShutdown; never drained, so every
// later poll of a write returns at once.
struct ShutdownPipe {
    ShutdownPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        readEnd = FileDescriptor(ends[0]);
        writeEnd = FileDescriptor(ends[1]);
    }
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};
const ShutdownPipe shutdownPipe;

class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort(std::string name, FileDescriptor fd, FileDescriptor wakeRead, FileDescriptor wakeWrite)
        : name_(std::move(name)),
          fd_(std::move(fd)),
          wakeRead_(std::move(wakeRead)),
          wakeWrite_(std::move(wakeWrite)) {}

    // The device is let go only here, when the last owner (usually the receive thread)
    // drops the port, so no thread ever polls a descriptor that has been closed.
    ~PosixSerialPort() override { close(); }

    const std::string& name() const override { return name_; }
    bool isTerminal() const override { return ::isatty(fd_.get()) == 1; }

    bool getLineSettings(LineSettings& settings) override {
        if (::tcgetattr(fd_.get(), &driverSettings_) != 0) return false;
        const termios& t = driverSettings_;
        settings.BaudRate = terminalSpeed(fd_.get()).value_or(0);
        settings.ByteSize = byteSize(t.c_cflag);
        settings.Parity =
            (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? LineParity::Odd : LineParity::Even) : LineParity::None;
        settings.StopBits = (t.c_cflag & CSTOPB) ? LineStopBits::Two : LineStopBits::One;
        settings.fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
        settings.fOutX = (t.c_iflag & IXON) != 0;
        settings.fInX = (t.c_iflag & IXOFF) != 0;
        int lines = 0;
        settings.fRtsControl = (::ioctl(fd_.get(), TIOCMGET, &lines) == 0 && (lines & TIOCM_RTS)) ? RtsControl::Enable
                                                                                                  : RtsControl::Disable;
        return true;
    }

    bool setLineSettings(const LineSettings& settings) override {
        speedRefused_ = false;
        const auto size = sizeFlag(settings.ByteSize);
        // Mark and space parity, one and a half stop bits and an RTS line driven by the
        // driver have no termios form.
        const bool parityOk = settings.Parity == LineParity::None || settings.Parity == LineParity::Odd ||
                              settings.Parity == LineParity::Even;
        const bool stopBitsOk = settings.StopBits == LineStopBits::One || settings.StopBits == LineStopBits::Two;
        const bool rtsOk = settings.fRtsControl == RtsControl::Disable || settings.fRtsControl == RtsControl::Enable;
        if (!size || !parityOk || !stopBitsOk || !rtsOk) return false;
        termios t = driverSettings_;
        // The boot loader speaks bytes, not lines: no echo, no line editing, no
        // translation of any byte.
        ::cfmakeraw(&t);
        t.c_cflag = (t.c_cflag & ~CSIZE) | *size;
        t.c_cflag &= ~(PARENB | PARODD);
        if (settings.Parity == LineParity::Odd) t.c_cflag |= PARENB | PARODD;
        if (settings.Parity == LineParity::Even) t.c_cflag |= PARENB;
        t.c_cflag = settings.StopBits == LineStopBits::Two ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~CSTOPB);
        t.c_cflag = settings.fOutxCtsFlow ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~CRTSCTS);
        t.c_iflag = settings.fOutX ? (t.c_iflag | IXON) : (t.c_iflag & ~IXON);
        t.c_iflag = settings.fInX ? (t.c_iflag | IXOFF) : (t.c_iflag & ~IXOFF);
        t.c_iflag &= ~IXANY;
        // No modem control and the receiver on: the adapter's DCD line plays no part.
        t.c_cflag |= CLOCAL | CREAD;
        // One byte at least per read, so that a read of 0 means the line has hung up;
        // the descriptor is non-blocking and poll() does the waiting.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) return false;
        // The speed on its own, as a number: a driver that cannot make it refuses it or puts
        // another in its place (often 9600), and the line would carry noise.
        const auto taken = setTerminalSpeed(fd_.get(), settings.BaudRate);
        if (!taken || !SameLineSpeed(settings.BaudRate, *taken)) {
            speedRefused_ = true;
            return false;
        }
        if (::tcgetattr(fd_.get(), &driverSettings_) != 0) driverSettings_ = t;
        bitsPerSecond_ = *taken;
        frameBits_ = FrameBits(settings);
        int rts = TIOCM_RTS;
        const unsigned long request = settings.fRtsControl == RtsControl::Disable ? TIOCMBIC : TIOCMBIS;
        if (::ioctl(fd_.get(), request, &rts) != 0 && !noModemLines(errno)) return false;
        return true;
    }

    bool speedRefused() const override { return speedRefused_; }

    bool setTimeouts(const PortTimeouts& timeouts) override {
        timeouts_ = timeouts;
        return true;
    }

    IoResult read(std::uint8_t* buffer, std::size_t count, ReadWait wait) override {
        const auto allowed = wait == ReadWait::UpToTimeout
                                 ? std::chrono::milliseconds(timeouts_.ReadTotalTimeoutConstant +
                                                             count * timeouts_.ReadTotalTimeoutMultiplier)
                                 : std::chrono::milliseconds(0);
        const Clock::time_point deadline = Clock::now() + allowed;
        IoResult result;
        bool hungUp = false;
        while (result.count < count) {
            ssize_t got = 0;
            int error = 0;
            {
                std::lock_guard lock(ioMutex_);
                if (closed_) return {result.count, IoStatus::Closed};
                got = ::read(fd_.get(), buffer + result.count, count - result.count);
                error = errno;
            }
            if (got > 0) {
                result.count += static_cast<std::size_t>(got);
                continue;
            }
            // End of file on a terminal: the line has hung up.
            if (got == 0) return markLost(result.count, EIO);
            if (!transientError(error)) return markLost(result.count, error);
            if (hungUp) return markLost(result.count, EIO);
            if (error == EINTR) continue;

            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining.count() <= 0) break;
            const short ready = waitFor(POLLIN, static_cast<int>(remaining.count()));
            if (ready < 0) return {result.count, closed() ? IoStatus::Closed : IoStatus::Lost};
            hungUp = (ready & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
        return result;
    }

    IoResult write(const std::uint8_t* data, std::size_t count) override {
        const Clock::time_point deadline = Clock::now() + writeBound(count);
        IoResult result;
        while (result.count < count) {
            if (lost()) return {result.count, IoStatus::Lost};
            ssize_t put = 0;
            int error = 0;
            {
                std::lock_guard lock(ioMutex_);
                if (closed_) return {result.count, IoStatus::Closed};
                put = ::write(fd_.get(), data + result.count, count - result.count);
                error = errno;
            }
            if (put > 0) {
                result.count += static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && !transientError(error)) return markLost(result.count, error);
            if (put < 0 && error == EINTR) continue;
            // The driver's buffer is full: wait until it takes bytes again, but not for
            // ever. A target that has stopped reading would hold the program here.
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining.count() <= 0) return markLost(result.count, ETIMEDOUT);
            const short ready = waitFor(POLLOUT, static_cast<int>(remaining.count()), true);
            if (ready < 0) return {result.count, closed() || shutdownRequested() ? IoStatus::Closed : IoStatus::Lost};
            if (ready & (POLLHUP | POLLERR | POLLNVAL)) return markLost(result.count, EIO);
        }
        return result;
    }

    // A terminal keeps no error state that a read or write would have to clear: a bad
    // byte on the line arrives as a byte, and a failed call leaves nothing behind.
    void clearErrors() override {}

    bool setModemLines(ModemLines lines, bool asserted) override {
        int bits = 0;
        if (static_cast<unsigned>(lines) & static_cast<unsigned>(ModemLines::Dtr)) bits |= TIOCM_DTR;
        if (static_cast<unsigned>(lines) & static_cast<unsigned>(ModemLines::Rts)) bits |= TIOCM_RTS;
        std::lock_guard lock(ioMutex_);
        if (closed_) return false;
        return ::ioctl(fd_.get(), asserted ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }

    void close() override {
        std::lock_guard lock(ioMutex_);
        if (closed_) return;
        closed_ = true;
        closedFlag_.store(true, std::memory_order_release);
        // Give up the exclusive use now, not when the last owner lets the device go: the
        // port is opened again (a change of speed) while the old receive thread may still
        // hold it.
        if (exclusive_) ::ioctl(fd_.get(), TIOCNXCL);
        if (locked_) ::flock(fd_.get(), LOCK_UN);
        wake();
    }

    bool lost() const override { return lostError_.load(std::memory_order_acquire) != 0; }
    std::string lostReason() const override {
        return std::generic_category().message(lostError_.load(std::memory_order_acquire));
    }

    // Exclusive use: flock() keeps out another Corvexia and programs that lock the same
    // way, also when run as root; TIOCEXCL keeps out every other ordinary user's open. A
    // port on which someone else has set TIOCEXCL is busy too, even for root, whom the
    // flag does not stop.
    bool takeExclusiveUse() {
        int othersExclusive = 0;
        if (::ioctl(fd_.get(), TIOCGEXCL, &othersExclusive) == 0 && othersExclusive) return false;
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) return false;
        locked_ = true;
        exclusive_ = ::ioctl(fd_.get(), TIOCEXCL) == 0;
        return true;
    }

private:
    bool closed() const { return closedFlag_.load(std::memory_order_acquire); }

    static bool shutdownRequested() {
        pollfd fd{shutdownPipe.readEnd.get(), POLLIN, 0};
        return shutdownPipe.readEnd.valid() && ::poll(&fd, 1, 0) == 1;
    }

    std::chrono::milliseconds writeBound(std::size_t count) const {
        return std::chrono::milliseconds(WriteBoundMs(count, bitsPerSecond_, frameBits_));
    }

    IoResult markLost(std::size_t count, int error) {
        int none = 0;
        lostError_.compare_exchange_strong(none, error, std::memory_order_acq_rel);
        wake();
        return {count, IoStatus::Lost};
    }

    // The wake pipe is written once and never drained: every later poll returns at once.
    void wake() {
        if (!wakeWrite_.valid()) return;  // a probe has no reader to wake
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_.get(), &byte, 1);
    }

    // Waits for events on the port, or for close() or a loss seen by the other thread, and
    // for a writer also for the end of the program. Returns the port's events, 0 when the
    // time ran out, or -1 when the port has been closed or lost or the program is ending.
    short waitFor(short events, int timeoutMs, bool forWrite = false) {
        std::array<pollfd, 3> fds{{{fd_.get(), events, 0},
                                   {wakeRead_.get(), POLLIN, 0},
                                   {forWrite ? shutdownPipe.readEnd.get() : -1, POLLIN, 0}}};
        while (true) {
            const int n = ::poll(fds.data(), fds.size(), timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (fds[1].revents != 0 || fds[2].revents != 0) return -1;
            return fds[0].revents;
        }
    }

    const std::string name_;
    const FileDescriptor fd_;
    const FileDescriptor wakeRead_;
    const FileDescriptor wakeWrite_;
    // Taken around each read and write call and by close(), never while waiting: once
    // close() has returned no call touches the device.
    std::mutex ioMutex_;
    bool closed_ = false;
    std::atomic<bool> closedFlag_{false};
    std::atomic<int> lostError_{0};
    bool locked_ = false;
    bool exclusive_ = false;
    // Set on the main thread before the receive thread starts.
    termios driverSettings_{};
    bool speedRefused_ = false;
    PortTimeouts timeouts_{};
    // The speed and frame of the line, for the bound of a write; the slowest speed the
    // link offers until the settings are written.
    std::int32_t bitsPerSecond_ = 9600;
    unsigned frameBits_ = 10;
};

PortOpenResult openFailed(int error) {
    return {nullptr, error, 0};
}

#if defined(__linux__)
// A USB serial adapter holds what it receives until its buffer fills or its latency timer
// runs out (16 ms on an FTDI chip): each acknowledgement of the target would wait that
// long, some 7.5 s over a full ATmega128. Low latency hands each byte on at once. A driver
// without the setting (a pseudo-terminal, most USB CDC devices) refuses it, and the port
// works as it is.
void requestLowLatency(int fd) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY)) return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &serial);
}
#else
void requestLowLatency(int) {}
#endif

bool makeWakePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd) {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    readEnd = FileDescriptor(ends[0]);
    writeEnd = FileDescriptor(ends[1]);
    for (int fd : ends)
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return false;
    return true;
}

}  // namespace

void EndPortWaitsForShutdown() {
    if (!shutdownPipe.writeEnd.valid()) return;
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(shutdownPipe.writeEnd.get(), &byte, 1);
    errno = savedErrno;
}

std::string PortIdentity(const std::string& name) {
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(name, error);
    return error || device.empty() ? name : device.string();
}

PortOpenResult openSerialPort(const std::string& name, OpenPurpose purpose) {
    if (name.empty()) return openFailed(ENOENT);
    // Non-blocking, so that a device waiting for carrier does not hold up the open and no
    // read or write ever blocks without poll() watching for close().
    FileDescriptor fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return openFailed(errno);
    FileDescriptor wakeRead, wakeWrite;
    if (purpose == OpenPurpose::Use && !makeWakePipe(wakeRead, wakeWrite)) return openFailed(errno);
    const int descriptor = fd.get();
    auto port = std::make_shared<PosixSerialPort>(name, std::move(fd), std::move(wakeRead), std::move(wakeWrite));
    if (!port->takeExclusiveUse()) return openFailed(EBUSY);
    if (purpose == OpenPurpose::Use) {
        requestLowLatency(descriptor);
        // USB adapters and pseudo-terminals keep what arrived while nobody had the port open.
        ::tcflush(descriptor, TCIFLUSH);
    }
    return {std::move(port), 0, 0};
}

}  // namespace corvexia
