// A serial port that forwards to another (a pseudo-terminal's, usually) but refuses the
// speeds above a limit, as an adapter's driver does that cannot make them.
#pragma once

#include <memory>

#include "serial/serial_port.h"

namespace corvexia::testing {

class SpeedLimitedPort final : public SerialPort {
public:
    SpeedLimitedPort(std::shared_ptr<SerialPort> port, std::int32_t fastest)
        : port_(std::move(port)), fastest_(fastest) {}

    const std::string& name() const override { return port_->name(); }
    bool isTerminal() const override { return port_->isTerminal(); }
    bool getLineSettings(LineSettings& s) override { return port_->getLineSettings(s); }
    bool setLineSettings(const LineSettings& s) override {
        refused_ = s.BaudRate > fastest_;
        return !refused_ && port_->setLineSettings(s);
    }
    bool speedRefused() const override { return refused_; }
    bool setTimeouts(const PortTimeouts& t) override { return port_->setTimeouts(t); }
    IoResult read(std::uint8_t* b, std::size_t n, ReadWait w) override { return port_->read(b, n, w); }
    IoResult write(const std::uint8_t* d, std::size_t n) override { return port_->write(d, n); }
    void clearErrors() override { port_->clearErrors(); }
    bool setModemLines(ModemLines lines, bool asserted) override { return port_->setModemLines(lines, asserted); }
    void close() override { port_->close(); }
    bool lost() const override { return port_->lost(); }
    std::string lostReason() const override { return port_->lostReason(); }

private:
    std::shared_ptr<SerialPort> port_;
    const std::int32_t fastest_;
    bool refused_ = false;
};

}  // namespace corvexia::testing
