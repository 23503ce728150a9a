#include "protocol/verification.h"

#include <array>

namespace corvexia {

void Verification::TransferEnded(ConversationMemory memory, const SentRecords& sent, std::uint32_t now) {
    // After a refusal, or a transfer with nothing in it, there is nothing to prove: the
    // loader's offer, which it cannot tell from one after records, gets the echoes.
    if (sent.records == 0) {
        state_ = State::None;
        return;
    }
    state_ = State::AwaitOffer;
    memory_ = memory;
    expected_ = sent.crc;
    // Kept as sent: a file read meanwhile changes what the next transfer sends, not what
    // this one has to prove.
    pages_ = sent.pages;
    lastByteAt_ = now;
}

bool Verification::Takes(std::uint8_t byte) const {
    switch (state_) {
        case State::AwaitRequest:
            return byte == VerifyRequest;
        case State::NamingPages:
            return byte == toByte(TargetCommand::Acknowledge);
        case State::ReadingCrc:
            return true;
        case State::None:
        case State::AwaitOffer:
            break;
    }
    return false;
}

bool Verification::TakeByte(std::uint8_t byte, std::uint32_t now) {
    lastByteAt_ = now;
    switch (state_) {
        case State::None:
            return false;
        case State::AwaitOffer:
            // The offer is echoed as any byte is; only the byte after it decides.
            if (byte == VerifyOffer)
                state_ = State::AwaitRequest;
            else
                notOffered();
            return false;
        case State::AwaitRequest:
            if (byte != VerifyRequest) {
                notOffered();
                return false;
            }
            accept();
            return true;
        case State::NamingPages: {
            if (byte != toByte(TargetCommand::Acknowledge)) break;
            const std::uint32_t answered = nextPage_ - 1;
            nameNextPage();
            tell(conversation::VerifyPageRead{answered, static_cast<std::uint32_t>(pages_.size())});
            return true;
        }
        case State::ReadingCrc:
            if (!crcHighRead_) {
                crc_ = static_cast<std::uint16_t>(byte << 8);
                crcHighRead_ = true;
                return true;
            }
            crc_ = static_cast<std::uint16_t>(crc_ | byte);
            state_ = State::None;
            if (crc_ == expected_)
                tell(conversation::VerifyPassed{memory_, crc_});
            else
                tell(conversation::VerifyFailed{memory_, crc_, expected_});
            return true;
    }
    // Anything but the loader's answer to a page's name: it has restarted or lost step. The
    // byte is answered as any byte is.
    state_ = State::None;
    tell(conversation::VerifyAborted{memory_, byte});
    return false;
}

void Verification::CheckSilence(std::uint32_t now) {
    if (state_ == State::None || now - lastByteAt_ < AnswerLimitMs) return;
    if (state_ == State::AwaitOffer || state_ == State::AwaitRequest) {
        notOffered();
        return;
    }
    state_ = State::None;
    tell(conversation::VerifyAborted{memory_, std::nullopt});
}

void Verification::accept() {
    transmitter_.SendBytes({&VerifyAcceptance, 1});
    tell(conversation::VerifyAccepted{memory_, static_cast<std::uint32_t>(pages_.size())});
    crc_ = 0;
    crcHighRead_ = false;
    if (memory_ != ConversationMemory::Flash) {
        state_ = State::ReadingCrc;
        return;
    }
    state_ = State::NamingPages;
    nextPage_ = 0;
    nameNextPage();
}

void Verification::nameNextPage() {
    if (nextPage_ >= pages_.size()) {
        transmitter_.SendBytes(EndMarker);
        state_ = State::ReadingCrc;
        return;
    }
    const std::uint16_t page = pages_[nextPage_++];
    const std::array<std::uint8_t, 2> name{static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page)};
    transmitter_.SendBytes(name);
}

void Verification::notOffered() {
    state_ = State::None;
    tell(conversation::VerifyNotOffered{memory_});
}

}  // namespace corvexia
