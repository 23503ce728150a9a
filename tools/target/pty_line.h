// The simulator's serial line: a pseudo-terminal whose terminal side the host opens, with the
// optional timing model that paces bytes as a UART at a given speed would.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "boot_loader.h"
#include "serial/file_descriptor.h"

namespace corvexia::target {

using corvexia::FileDescriptor;

// One direction of the line: a byte occupies it for one byte time, and the next waits for it.
class LinePacer {
public:
    explicit LinePacer(Nanos byteTime = Nanos{0}) : byteTime_(byteTime) {}
    // A byte that may start at `at`: returns when it starts and when its stop bit has ended.
    std::pair<Nanos, Nanos> place(Nanos at) {
        const Nanos start = std::max(at, free_);
        free_ = start + byteTime_;
        return {start, free_};
    }
    Nanos byteTime() const { return byteTime_; }

private:
    Nanos byteTime_;
    Nanos free_{0};
};

// A symbolic link to the terminal, removed when it goes.
class TerminalLink {
public:
    // Replaces a stale link, never any other kind of file. Returns an error text.
    std::string create(const std::filesystem::path& link, const std::string& terminal);
    ~TerminalLink();
    TerminalLink() = default;
    TerminalLink(const TerminalLink&) = delete;
    TerminalLink& operator=(const TerminalLink&) = delete;

private:
    std::filesystem::path link_;
    std::string terminal_;
};

class PtyLine final : public TargetPort {
public:
    using Clock = std::function<Nanos()>;

    // Opens the pseudo-terminal; on failure `error()` says why.
    PtyLine(Clock clock, Nanos byteTime);

    const std::string& error() const { return error_; }
    const std::string& terminalPath() const { return terminalPath_; }
    int masterFd() const { return master_.get(); }
    bool isOpen() const { return static_cast<bool>(master_); }

    // TargetPort
    Nanos send(std::span<const std::uint8_t> bytes, Nanos at) override;
    std::size_t discardUnread() override;
    void abortOutput() override;
    void drop() override;
    std::optional<LineSettings> hostLine() override;
    Nanos handedOverAt(Nanos due) const override;

    // Writes the bytes whose time has come; false when the terminal has failed.
    bool writeDue(Nanos now);
    std::optional<Nanos> nextOutputDue() const;
    bool outputPending() const { return !output_.empty(); }
    bool outputBlocked() const { return outputBlocked_; }
    // Reads what the host has written, each byte stamped as the timing model says; false
    // when the terminal has failed.
    bool readInto(std::deque<ReceivedByte>& inbox);
    // Bytes the host has not read yet.
    std::size_t unreadByHost() const;
    // An exclusive-use flag the host set would outlive its close, because this side keeps the
    // terminal open; a real port forgets it on the last close.
    void forgetExclusiveUse();
    // The line carries bytes only while the host's end is set to this speed, as a wire does:
    // at any other, every byte either way arrives as 0x00. A pseudo-terminal itself carries
    // them at every speed.
    void carryOnlyAt(std::uint32_t baud) { onlyAt_ = baud; }

private:
    bool atOtherSpeed() const;

    struct Outgoing {
        std::uint8_t value;
        Nanos due;
    };

    Clock clock_;
    FileDescriptor master_;
    // Held open so that the master does not read EIO while the host has the port closed.
    FileDescriptor terminal_;
    std::string terminalPath_;
    std::string error_;
    LinePacer transmit_;
    LinePacer receive_;
    std::deque<Outgoing> output_;
    bool outputBlocked_ = false;
    // The due time of the last byte written to the terminal, and when its write began.
    std::optional<Nanos> lastWrittenDue_;
    Nanos lastWrittenAt_{0};
    std::optional<std::uint32_t> onlyAt_;
};

}  // namespace corvexia::target
