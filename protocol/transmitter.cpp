#include <algorithm>

#include "protocol/operator_texts.h"
#include "protocol/programmer.h"

namespace corvexia {

std::uint32_t Programmer::SendBytes(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) link_->WriteBytes(bytes);
    return static_cast<std::uint32_t>(bytes.size());
}

void Programmer::ResetTarget() {
    const std::size_t length = std::min(state_.ResetString.size(), ResetTextLimit);
    SendBytes({reinterpret_cast<const std::uint8_t*>(state_.ResetString.data()), length});
    if (length > 0) resetSentAt_ = clock_->GetTickCount();
    display_->SetGaugeShowText(false);
    display_->SetGaugeProgress(0);
    ClearTransferFlags();
    display_->ClearMessages();
    showStatus(ReadyText);
}

}  // namespace corvexia
