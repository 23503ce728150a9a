// The host's side of the boot loader's verification. After the end marker of a transfer
// the host ran, the loader may offer to prove what the memory holds: 0xD6 (echoed, as any
// byte is) and then 0xC3, which only here is answered 0x3C. For the Flash the host then
// names each page it sent, in the order sent, each once the loader has answered the one
// before with 0x7E, and closes the list with FF FF; for the EEPROM nothing more. The loader's
// two CRC bytes follow, high byte first: data, never commands.
//
// Every byte anywhere else, 0xD6 and 0xC3 included, is the dispatcher's to answer, so a loader
// that never offers is answered byte for byte as a host that does not verify answers it.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/conversation_events.h"
#include "protocol/transfers.h"
#include "protocol/transmitter.h"

namespace corvexia {

class Verification {
public:
    // The loader sends the offer as soon as the end marker is in and answers each step within
    // milliseconds. A host silent for 2 s sends it back to its pings: an answer awaited
    // longer than that is not coming.
    static constexpr std::uint32_t AnswerLimitMs = 2000;

    Verification(Transmitter& transmitter, ConversationListener& listener)
        : transmitter_(transmitter), listener_(listener) {}

    // A transfer the host ran has just sent its end marker after what it sent (a transfer
    // that sent no record has nothing to prove). now: the tick count.
    void TransferEnded(ConversationMemory memory, const SentRecords& sent, std::uint32_t now);
    // Whether TakeByte will take the byte as a step of the exchange.
    bool Takes(std::uint8_t byte) const;
    // Each target byte comes here first: true when it was a step of the exchange and has
    // been answered; false when the dispatcher answers it.
    bool TakeByte(std::uint8_t byte, std::uint32_t now);
    // No byte has come: an offer or an answer awaited too long has not come.
    void CheckSilence(std::uint32_t now);
    // Nothing awaited any more: the target has been reset.
    void Cancel() { state_ = State::None; }

private:
    enum class State { None, AwaitOffer, AwaitRequest, NamingPages, ReadingCrc };

    void tell(const ConversationEvent& event) { listener_.Notify(event); }
    void accept();
    // The next page's name, or FF FF after the last.
    void nameNextPage();
    void notOffered();

    Transmitter& transmitter_;
    ConversationListener& listener_;
    State state_ = State::None;
    ConversationMemory memory_ = ConversationMemory::None;
    std::uint16_t expected_ = 0;
    std::vector<std::uint16_t> pages_;
    std::uint32_t nextPage_ = 0;  // the page to name next
    std::uint16_t crc_ = 0;       // the loader's CRC as far as it has come
    bool crcHighRead_ = false;
    std::uint32_t lastByteAt_ = 0;
};

}  // namespace corvexia
