// The host's side of the boot loader's verification, byte for byte: the exchanges of the
// boot loader's document (a one-page image for an ATmega32, page 0 holding 0x00 to 0xFF, CRC
// 0x3C8E; the EEPROM byte 0xAB at 0x0010, CRC 0xCB6E), a loader of the design that never
// offers, and the loader going astray in the middle.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "protocol/crc.h"
#include "support/recording_core.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordingCore;
namespace c = conversation;
using M = ConversationMemory;

const std::string data = CORVEXIA_TEST_DATA;

// One step of a conversation: what the target sends, and all the host answers to it.
struct Step {
    Bytes target;
    Bytes host;
    std::uint32_t silentMs = 0;  // before the target's bytes, the line quiet this long
};

// Page 0 as the page record carries it: 0x00 to 0xFF, their sum 0x80.
Bytes countingPageRecord() {
    Bytes record{0x00, 0x00};
    for (int i = 0; i < 256; ++i) record.push_back(static_cast<std::uint8_t>(i));
    record.push_back(0x80);
    return record;
}

const Bytes Opening{0x55, 0x45, 0x53, 0x62, 0x6E, 0x32};  // ping, ATmega32 and its sizes

struct Case {
    const char* name;
    bool flash = true;   // the Flash box, with flash_page0_counting.hex
    bool eeprom = true;  // the EEPROM box, with eeprom_0010_ab.hex
    std::vector<Step> steps;
    std::vector<ConversationEvent> verifyEvents;
    bool flashImage = true;  // the Flash file read
};

std::vector<Step> withFlashTransfer(std::vector<Step> after) {
    std::vector<Step> steps{{Opening, {0x55}}, {{0x28, 0x3F}, countingPageRecord()}, {{0x7E}, {0xFF, 0xFF}}};
    steps.insert(steps.end(), after.begin(), after.end());
    return steps;
}

std::vector<Step> withEepromTransfer(std::vector<Step> after) {
    std::vector<Step> steps{{Opening, {0x55}}, {{0x29, 0x3F}, {0x00, 0x10, 0xAB, 0xBB}}, {{0x7E}, {0xFF, 0xFF}}};
    steps.insert(steps.end(), after.begin(), after.end());
    return steps;
}

bool isVerifyEvent(const ConversationEvent& event) {
    return std::holds_alternative<c::VerifyAccepted>(event) || std::holds_alternative<c::VerifyPageRead>(event) ||
           std::holds_alternative<c::VerifyPassed>(event) || std::holds_alternative<c::VerifyFailed>(event) ||
           std::holds_alternative<c::VerifyNotOffered>(event) || std::holds_alternative<c::VerifyAborted>(event);
}

void play(RecordingCore& rig, const Case& c) {
    rig.core.SetFlashEnabled(c.flash);
    rig.core.SetEepromEnabled(c.eeprom);
    if (c.flash && c.flashImage) rig.core.LoadFlashHex(data + "/flash_page0_counting.hex", false);
    rig.core.SetEepromFilePath(data + "/eeprom_0010_ab.hex");
    rig.listener.events.clear();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        if (step.silentMs > 0) {
            rig.clock.now += step.silentMs;
            rig.core.ProcessTargetByte();
        }
        for (const std::uint8_t byte : step.target) rig.feed({byte});
        EXPECT_EQ(rig.link.take(), step.host) << c.name << ", step " << i;
    }
}

std::vector<ConversationEvent> verifyEventsOf(const RecordingCore& rig) {
    std::vector<ConversationEvent> found;
    for (const ConversationEvent& event : rig.listener.events)
        if (isVerifyEvent(event)) found.push_back(event);
    return found;
}

TEST(Verification, EachExchangeByteForByte) {
    const Case cases[] = {
        {"the Flash proved",
         true,
         false,
         withFlashTransfer({{{0xD6}, {0xD6}},
                            {{0xC3}, {0x3C, 0x00, 0x00}},
                            {{0x7E}, {0xFF, 0xFF}},
                            {{0x3C, 0x8E}, {}},
                            {{0x29, 0x3F}, {0xFF, 0xFF}},
                            // After a refusal there is nothing to prove: both echoed.
                            {{0xD6, 0xC3}, {0xD6, 0xC3}},
                            {{0x26}, {0xFF, 0xFF}},
                            {{0x40}, {}}}),
         {c::VerifyAccepted{M::Flash, 1}, c::VerifyPageRead{0, 1}, c::VerifyPassed{M::Flash, 0x3C8E}}},
        {"the Flash does not hold what was sent",
         true,
         false,
         withFlashTransfer({{{0xD6, 0xC3}, {0xD6, 0x3C, 0x00, 0x00}}, {{0x7E}, {0xFF, 0xFF}}, {{0x3C, 0x8F}, {}}}),
         {c::VerifyAccepted{M::Flash, 1}, c::VerifyPageRead{0, 1}, c::VerifyFailed{M::Flash, 0x3C8F, 0x3C8E}}},
        {"the EEPROM proved",
         false,
         true,
         withEepromTransfer({{{0xD6, 0xC3}, {0xD6, 0x3C}}, {{0xCB, 0x6E}, {}}, {{0x26}, {0xFF, 0xFF}}}),
         {c::VerifyAccepted{M::Eeprom, 0}, c::VerifyPassed{M::Eeprom, 0xCB6E}}},
        {"the EEPROM does not hold what was sent",
         false,
         true,
         withEepromTransfer({{{0xD6, 0xC3}, {0xD6, 0x3C}}, {{0xCB, 0x6F}, {}}}),
         {c::VerifyAccepted{M::Eeprom, 0}, c::VerifyFailed{M::Eeprom, 0xCB6F, 0xCB6E}}},
        // The CRC is data: a ping or the application's code in it is no command.
        {"a CRC that reads as commands",
         false,
         true,
         withEepromTransfer({{{0xD6, 0xC3}, {0xD6, 0x3C}}, {{0x55, 0x40}, {}}, {{0x55}, {0x55}}}),
         {c::VerifyAccepted{M::Eeprom, 0}, c::VerifyFailed{M::Eeprom, 0x5540, 0xCB6E}}},
        {"a loader of the design goes on to the next memory",
         true,
         true,
         withFlashTransfer({{{0x29, 0x3F}, {0x00, 0x10, 0xAB, 0xBB}}, {{0x7E}, {0xFF, 0xFF}}, {{0x26}, {0xFF, 0xFF}}}),
         {c::VerifyNotOffered{M::Flash}, c::VerifyNotOffered{M::Eeprom}}},
        {"a loader of the design starts its application",
         true,
         false,
         withFlashTransfer({{{0x40}, {}}, {{0xD6, 0xC3}, {0xD6, 0xC3}}}),
         {c::VerifyNotOffered{M::Flash}}},
        // The offer alone, with anything but the request after it, is a byte like any.
        {"an offer without the request",
         true,
         false,
         withFlashTransfer({{{0xD6, 0x26}, {0xD6, 0xFF, 0xFF}}, {{0xC3}, {0xC3}}}),
         {c::VerifyNotOffered{M::Flash}}},
        {"the two bytes anywhere else",
         true,
         false,
         {{{0xD6, 0xC3}, {0xD6, 0xC3}},
          {Opening, {0x55}},
          {{0xC3, 0xD6, 0xC3}, {0xC3, 0xD6, 0xC3}},
          {{0x28, 0x3F}, countingPageRecord()},
          {{0xD6, 0xC3}, {0xD6, 0xC3}},
          {{0x7E}, {0xFF, 0xFF}},
          {{0xC3, 0xD6, 0xC3}, {0xC3, 0xD6, 0xC3}}},
         {c::VerifyNotOffered{M::Flash}}},
        {"the Flash refused, the offer after it echoed",
         false,
         false,
         {{Opening, {0x55}}, {{0x28, 0x3F}, {0xFF, 0xFF}}, {{0xD6, 0xC3}, {0xD6, 0xC3}}},
         {}},
        {"no image to send: only the end marker, and nothing to prove",
         true,
         false,
         {{Opening, {0x55}}, {{0x28, 0x3F}, {0xFF, 0xFF}}, {{0xD6, 0xC3}, {0xD6, 0xC3}}},
         {},
         false},
        {"silent where a page's answer belongs",
         true,
         false,
         withFlashTransfer(
             {{{0xD6, 0xC3}, {0xD6, 0x3C, 0x00, 0x00}}, {{}, {}, Verification::AnswerLimitMs}, {{0x7E, 0xC3}, {0xC3}}}),
         {c::VerifyAccepted{M::Flash, 1}, c::VerifyAborted{M::Flash, std::nullopt}}},
        {"silent between the two bytes of the CRC",
         false,
         true,
         withEepromTransfer({{{0xD6, 0xC3}, {0xD6, 0x3C}}, {{0xCB}, {}}, {{}, {}, Verification::AnswerLimitMs}}),
         {c::VerifyAccepted{M::Eeprom, 0}, c::VerifyAborted{M::Eeprom, std::nullopt}}},
        {"a ping where a page's answer belongs: the loader restarted",
         true,
         false,
         withFlashTransfer({{{0xD6, 0xC3}, {0xD6, 0x3C, 0x00, 0x00}}, {{0x55}, {0x55}}, {{0x7E}, {}}}),
         {c::VerifyAccepted{M::Flash, 1}, c::VerifyAborted{M::Flash, 0x55}}},
        {"no offer within the loader's time",
         true,
         false,
         withFlashTransfer({{{}, {}, Verification::AnswerLimitMs}, {{0xD6, 0xC3}, {0xD6, 0xC3}}}),
         {c::VerifyNotOffered{M::Flash}}},
        {"a slow offer is still an offer",
         true,
         false,
         withFlashTransfer({{{0xD6}, {0xD6}, Verification::AnswerLimitMs - 1}, {{0xC3}, {0x3C, 0x00, 0x00}}}),
         {c::VerifyAccepted{M::Flash, 1}}},
    };
    for (const Case& c : cases) {
        RecordingCore rig;
        play(rig, c);
        EXPECT_EQ(verifyEventsOf(rig), c.verifyEvents) << c.name;
    }
}

// The bytes the verification takes are told as such: a CRC byte that reads as a ping is no
// ping for a front end either. The offer and the byte that breaks off a proof are ordinary.
TEST(Verification, TheBytesOfTheProofAreToldAsSuch) {
    RecordingCore rig;
    const Case flash{"bytes",
                     true,
                     false,
                     withFlashTransfer({{{0xD6, 0xC3}, {0xD6, 0x3C, 0x00, 0x00}},
                                        {{0x7E}, {0xFF, 0xFF}},
                                        {{0x55, 0x40}, {}},
                                        {{0x28, 0x3F}, countingPageRecord()},
                                        {{0x7E, 0xD6, 0xC3}, {0xFF, 0xFF, 0xD6, 0x3C, 0x00, 0x00}},
                                        {{0x55}, {0x55}}}),
                     {}};
    play(rig, flash);
    std::vector<c::TargetByte> proofBytes;
    for (const auto& byte : rig.listener.all<c::TargetByte>())
        if (byte.proof) proofBytes.push_back(byte);
    EXPECT_EQ(proofBytes,
              (std::vector<c::TargetByte>{{0xC3, true}, {0x7E, true}, {0x55, true}, {0x40, true}, {0xC3, true}}));
    EXPECT_EQ(rig.listener.last<c::TargetByte>(), (c::TargetByte{0x55, false})) << "the ping that broke it off";
}

// The Reset button starts a new conversation: nothing of the old one's proof is awaited.
TEST(Verification, AResetLeavesNothingAwaited) {
    RecordingCore rig;
    const Case flash{"reset", true, false, withFlashTransfer({{{0xD6, 0xC3}, {0xD6, 0x3C, 0x00, 0x00}}}), {}};
    play(rig, flash);
    rig.core.SetResetString("RESET");
    rig.core.ResetTarget();
    rig.link.take();
    rig.clock.now += Programmer::StalePingMs;
    rig.feed({0x7E, 0x55, 0x3C, 0x8E});
    EXPECT_EQ(rig.link.take(), (Bytes{0x55, 0x3C, 0x8E}));
    EXPECT_EQ(verifyEventsOf(rig), (std::vector<ConversationEvent>{c::VerifyAccepted{M::Flash, 1}}));
}

// Pages asked for again during the transfer are named once each, in the order sent, and the
// CRC counts each once: the two pages' numbers and data, as the boot loader's document has it.
TEST(Verification, APageSentAgainIsNamedAndCountedOnce) {
    RecordingCore rig;
    rig.core.SetFlashEnabled(true);
    rig.core.LoadFlashHex(data + "/flash_two_pages.hex", false);
    rig.feed({0x55, 0x28, 0x3F});
    const Bytes first = rig.link.take();
    ASSERT_EQ(first.size(), 1 + PageRecordSize);
    rig.feed({0x2D, 0x7E});
    const Bytes again = rig.link.take();
    ASSERT_EQ(again.size(), 2 * PageRecordSize);
    rig.feed({0x25, 0x7E});
    rig.link.take();

    // What the records carried, without their checksums.
    std::uint16_t expected = VerifyCrcInitial;
    expected = crc16Ccitt(std::span(first).subspan(1, PageRecordSize - 1), expected);
    expected = crc16Ccitt(std::span(again).subspan(PageRecordSize, PageRecordSize - 1), expected);

    rig.feed({0xD6, 0xC3});
    EXPECT_EQ(rig.link.take(), (Bytes{0xD6, 0x3C, 0x00, 0x00}));
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0x00, 0x01}));
    rig.feed({0x7E});
    EXPECT_EQ(rig.link.take(), (Bytes{0xFF, 0xFF}));
    rig.feed({static_cast<std::uint8_t>(expected >> 8), static_cast<std::uint8_t>(expected)});
    EXPECT_TRUE(rig.link.sent.empty());
    EXPECT_EQ(rig.listener.last<c::VerifyPassed>(), (c::VerifyPassed{M::Flash, expected}));
    EXPECT_EQ(rig.listener.count<c::VerifyPageRead>(), 2u);
}

// A file read after the transfer (the window's watch of a rebuilt file) changes what the next
// transfer sends, not what this one has to prove.
TEST(Verification, AFileReadBeforeTheCrcChangesNothingOfTheProof) {
    RecordingCore rig;
    const Case flash{"reread", true, false, withFlashTransfer({{{0xD6}, {0xD6}}}), {}};
    play(rig, flash);
    rig.core.LoadFlashHex(data + "/flash_two_pages.hex", false);
    rig.feed({0xC3, 0x7E, 0x3C, 0x8E});
    EXPECT_EQ(rig.link.take(), (Bytes{0x3C, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(rig.listener.last<c::VerifyPassed>(), (c::VerifyPassed{M::Flash, 0x3C8E}));
}

}  // namespace
}  // namespace corvexia
