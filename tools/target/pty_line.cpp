#include "pty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host_speed.h"

namespace corvexia::target {

std::string TerminalLink::create(const std::filesystem::path& link, const std::string& terminal) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(link, error);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_symlink(status)) return link.string() + " exists and is not a symbolic link";
        std::filesystem::remove(link, error);
        if (error) return "cannot replace " + link.string() + ": " + error.message();
    }
    std::filesystem::create_symlink(terminal, link, error);
    if (error) return "cannot create " + link.string() + ": " + error.message();
    link_ = link;
    terminal_ = terminal;
    return {};
}

TerminalLink::~TerminalLink() {
    if (link_.empty()) return;
    std::error_code error;
    // Only our own link: another run may have taken the name since.
    if (std::filesystem::is_symlink(link_, error) && std::filesystem::read_symlink(link_, error) == terminal_) {
        std::filesystem::remove(link_, error);
    }
}

PtyLine::PtyLine(Clock clock, Nanos byteTime) : clock_(std::move(clock)), transmit_(byteTime), receive_(byteTime) {
    master_ = FileDescriptor(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
        error_ = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        master_.reset();
        return;
    }
    const char* name = ::ptsname(master_.get());
    if (!name) {
        error_ = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        master_.reset();
        return;
    }
    terminalPath_ = name;
    terminal_ = FileDescriptor(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK));
    termios settings{};
    if (!terminal_ || ::tcgetattr(terminal_.get(), &settings) != 0) {
        error_ = "cannot open " + terminalPath_ + ": " + std::strerror(errno);
        master_.reset();
        return;
    }
    // Raw, so that nothing is echoed or translated before the host sets the line up; the
    // speed is left for the host to set.
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(terminal_.get(), TCSANOW, &settings);
    ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
}

Nanos PtyLine::send(std::span<const std::uint8_t> bytes, Nanos at) {
    Nanos end = std::max(at, clock_());
    for (std::uint8_t value : bytes) {
        // The host can read a byte only once its stop bit has left.
        end = transmit_.place(end).second;
        output_.push_back({value, end});
    }
    return end;
}

std::size_t PtyLine::discardUnread() {
    const std::size_t unread = unreadByHost();
    if (terminal_) ::tcflush(terminal_.get(), TCIFLUSH);
    return unread;
}

void PtyLine::abortOutput() {
    output_.clear();
}

void PtyLine::drop() {
    output_.clear();
    master_.reset();
    terminal_.reset();
}

std::optional<LineSettings> PtyLine::hostLine() {
    termios settings{};
    if (!terminal_ || ::tcgetattr(terminal_.get(), &settings) != 0) return std::nullopt;
    LineSettings line;
    line.baud = hostSpeed(terminal_.get()).value_or(0);
    switch (settings.c_cflag & CSIZE) {
        case CS5:
            line.dataBits = 5;
            break;
        case CS6:
            line.dataBits = 6;
            break;
        case CS7:
            line.dataBits = 7;
            break;
        default:
            line.dataBits = 8;
            break;
    }
    line.parity = (settings.c_cflag & PARENB) ? ((settings.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    line.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 1;
    return line;
}

bool PtyLine::atOtherSpeed() const {
    return onlyAt_ && hostSpeed(terminal_.get()) != *onlyAt_;
}

bool PtyLine::writeDue(Nanos now) {
    outputBlocked_ = false;
    // Read at another speed, a byte arrives as a framing error's 0x00.
    const bool garbled = atOtherSpeed();
    while (master_ && !output_.empty() && output_.front().due <= now) {
        std::array<std::uint8_t, 512> run{};
        std::size_t length = 0;
        while (length < output_.size() && length < run.size() && output_[length].due <= now) {
            run[length] = garbled ? 0x00 : output_[length].value;
            ++length;
        }
        // The bytes are the host's from the moment the write begins: the call itself may
        // take a while (it wakes the kernel's worker that carries them).
        const Nanos writing = clock_();
        const ssize_t written = ::write(master_.get(), run.data(), length);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                outputBlocked_ = true;
                return true;
            }
            return false;
        }
        if (written > 0) {
            lastWrittenDue_ = output_[static_cast<std::size_t>(written) - 1].due;
            lastWrittenAt_ = writing;
        }
        output_.erase(output_.begin(), output_.begin() + written);
    }
    return true;
}

Nanos PtyLine::handedOverAt(Nanos due) const {
    return lastWrittenDue_ == due ? std::max(due, lastWrittenAt_) : due;
}

std::optional<Nanos> PtyLine::nextOutputDue() const {
    if (output_.empty()) return std::nullopt;
    return output_.front().due;
}

bool PtyLine::readInto(std::deque<ReceivedByte>& inbox) {
    std::array<std::uint8_t, 4096> buffer{};
    while (master_) {
        const ssize_t count = ::read(master_.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (count == 0) return false;
        const Nanos readAt = clock_();
        const bool garbled = atOtherSpeed();
        for (ssize_t i = 0; i < count; ++i) {
            const auto [start, arrival] = receive_.place(readAt);
            inbox.push_back({garbled ? std::uint8_t{0x00} : buffer[static_cast<std::size_t>(i)], start, arrival});
        }
    }
    return true;
}

std::size_t PtyLine::unreadByHost() const {
    int unread = 0;
    if (!terminal_ || ::ioctl(terminal_.get(), TIOCINQ, &unread) != 0) return 0;
    return static_cast<std::size_t>(unread);
}

#ifdef TIOCGEXCL
void PtyLine::forgetExclusiveUse() {
    int exclusive = 0;
    if (terminal_ && ::ioctl(terminal_.get(), TIOCGEXCL, &exclusive) == 0 && exclusive) {
        ::ioctl(terminal_.get(), TIOCNXCL);
    }
}
#else
void PtyLine::forgetExclusiveUse() {}
#endif

}  // namespace corvexia::target
