// Stand-ins for the core's outside world where nothing is to be told or sent: a core that
// has been detached from its front end, a link with no port, a run that only counts.
#pragma once

#include "protocol/byte_link.h"
#include "protocol/conversation_events.h"
#include "protocol/lock_bits.h"

namespace corvexia {

class SilentListener final : public ConversationListener {
public:
    void Notify(const ConversationEvent&) override {}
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
