// A serial port that forwards every call to another (a pseudo-terminal's, usually): the
// base of the tests' ports that change one or two calls and pass the rest on.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "serial/serial_port.h"

namespace corvexia::testing {

class ForwardingPort : public SerialPort {
public:
    explicit ForwardingPort(std::shared_ptr<SerialPort> port) : port_(std::move(port)) {}

    const std::string& name() const override { return port_->name(); }
    bool isTerminal() const override { return port_->isTerminal(); }
    bool getLineSettings(LineSettings& s) override { return port_->getLineSettings(s); }
    bool setLineSettings(const LineSettings& s) override { return port_->setLineSettings(s); }
    bool speedRefused() const override { return port_->speedRefused(); }
    bool setTimeouts(const PortTimeouts& t) override { return port_->setTimeouts(t); }
    IoResult read(std::uint8_t* b, std::size_t n, ReadWait w) override { return port_->read(b, n, w); }
    IoResult write(const std::uint8_t* d, std::size_t n) override { return port_->write(d, n); }
    void clearErrors() override { port_->clearErrors(); }
    bool setModemLines(ModemLines lines, bool asserted) override { return port_->setModemLines(lines, asserted); }
    void close() override { port_->close(); }
    bool lost() const override { return port_->lost(); }
    std::string lostReason() const override { return port_->lostReason(); }

protected:
    const std::shared_ptr<SerialPort> port_;
};

}  // namespace corvexia::testing
