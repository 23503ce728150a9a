// A serial port that forwards to another (a pseudo-terminal's, usually) and records every
// change of its modem lines with the time it came, since a pseudo-terminal has none.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "serial/serial_port.h"

namespace corvexia::testing {

// One call of setModemLines(). The steady clock lets a test measure the gap between two changes
// even if the system time is set meanwhile.
struct LineChange {
    ModemLines lines = ModemLines::None;
    bool asserted = false;
    std::chrono::steady_clock::time_point at{};
};

class RecordingPort final : public SerialPort {
public:
    // Without a port behind it, reads find nothing and writes take everything.
    explicit RecordingPort(std::shared_ptr<SerialPort> port = nullptr, bool hasModemLines = true)
        : port_(std::move(port)), hasModemLines_(hasModemLines) {}

    const std::string& name() const override { return port_ ? port_->name() : name_; }
    bool isTerminal() const override { return !port_ || port_->isTerminal(); }
    // Without a port behind it this reports success and leaves s as the caller filled it.
    bool getLineSettings(LineSettings& s) override { return !port_ || port_->getLineSettings(s); }
    bool setLineSettings(const LineSettings& s) override { return !port_ || port_->setLineSettings(s); }
    bool setTimeouts(const PortTimeouts& t) override { return !port_ || port_->setTimeouts(t); }
    // Without a port w plays no part: the call returns at once with 0 bytes and Ok, so it looks
    // like a quiet line and not a lost one.
    IoResult read(std::uint8_t* b, std::size_t n, ReadWait w) override {
        return port_ ? port_->read(b, n, w) : IoResult{0, IoStatus::Ok};
    }
    IoResult write(const std::uint8_t* d, std::size_t n) override {
        return port_ ? port_->write(d, n) : IoResult{n, IoStatus::Ok};
    }
    void clearErrors() override {
        if (port_) port_->clearErrors();
    }
    // The change is recorded but not passed on, and it is recorded even when the answer is false.
    // Taking the time under the lock keeps the list in time order when several threads call.
    bool setModemLines(ModemLines lines, bool asserted) override {
        std::lock_guard lock(mutex_);
        changes_.push_back({lines, asserted, std::chrono::steady_clock::now()});
        return hasModemLines_;
    }
    void close() override {
        if (port_) port_->close();
    }
    bool lost() const override { return port_ && port_->lost(); }
    std::string lostReason() const override { return port_ ? port_->lostReason() : std::string(); }

    // Returns a copy made under the lock, so a test can walk through it while another thread still
    // adds changes.
    std::vector<LineChange> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    std::shared_ptr<SerialPort> port_;
    const bool hasModemLines_;
    const std::string name_ = "recording";
    mutable std::mutex mutex_;
    std::vector<LineChange> changes_;
};

}  // namespace corvexia::testing
