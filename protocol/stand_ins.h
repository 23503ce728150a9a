// Stand-ins for the core's outside world where nothing is to be shown or sent: a core that
// has been detached from its window, a link with no port, a benchmark that only counts.
#pragma once

#include <string>

#include "protocol/byte_link.h"
#include "protocol/lock_bits.h"
#include "protocol/operator_display.h"

namespace corvexia {

class SilentDisplay final : public OperatorDisplay {
public:
    void AddMessage(const std::string&) override {}
    void ClearMessages() override {}
    void SetStatusText(const std::string&) override {}
    void SetStatusColor(StatusColor) override {}
    void SetGaugeShowText(bool) override {}
    void SetGaugeProgress(int) override {}
    void SetGaugeMaxValue(int) override {}
    void SetTargetInfo(TargetField, const std::string&) override {}
    std::string FileBoxText(FileBox) const override { return {}; }
    void ReportError(const std::string&) override {}
};

class SilentLink final : public ByteLink {
public:
    void WriteBytes(std::span<const std::uint8_t>) override {}
};

// Mode 1 in both groups: every protection off.
class DefaultLockBits final : public LockBitsSelection {
public:
    int ApplicationItem() const override { return 0; }
    int BootLoaderItem() const override { return 0; }
};

}  // namespace corvexia
