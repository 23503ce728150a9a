// A serial port that forwards to another (a pseudo-terminal's, usually) but refuses the
// speeds above a limit, as an adapter's driver does that cannot make them.
#pragma once

#include <memory>

#include "support/forwarding_port.h"

namespace corvexia::testing {

class SpeedLimitedPort final : public ForwardingPort {
public:
    SpeedLimitedPort(std::shared_ptr<SerialPort> port, std::int32_t fastest)
        : ForwardingPort(std::move(port)), fastest_(fastest) {}

    bool setLineSettings(const LineSettings& s) override {
        refused_ = s.BaudRate > fastest_;
        return !refused_ && port_->setLineSettings(s);
    }
    bool speedRefused() const override { return refused_; }

private:
    const std::int32_t fastest_;
    bool refused_ = false;
};

}  // namespace corvexia::testing
