#include "boot_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "fake_target_port.h"
#include "protocol/crc.h"

namespace corvexia::target {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::FakeTargetPort;

constexpr std::uint8_t Ping = 0x55;
constexpr std::uint8_t Ack = 0x7E;
constexpr std::uint8_t RepeatCode = 0x2D;
constexpr std::uint8_t RepeatAlt = 0x25;
constexpr std::uint8_t AppRunning = 0x40;
const Bytes EndMarkerBytes{0xFF, 0xFF};
// ATmega8: device 0x41, 64-byte pages 0x52, 1k words boot 0x64, 8k Flash 0x6C, 512 EEPROM 0x31.
const Bytes Mega8Info{0x41, 0x52, 0x64, 0x6C, 0x31};

std::array<std::uint8_t, 256> pageData(std::uint8_t seed) {
    std::array<std::uint8_t, 256> data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
    return data;
}

Bytes pageRecord(std::uint16_t page, const std::array<std::uint8_t, 256>& data) {
    Bytes record(2 + data.size() + 1);
    record[0] = static_cast<std::uint8_t>(page >> 8);
    record[1] = static_cast<std::uint8_t>(page & 0xFF);
    std::copy(data.begin(), data.end(), record.begin() + 2);
    unsigned sum = 0;
    for (auto byte : data) sum += byte;
    record.back() = static_cast<std::uint8_t>(sum % 256);
    return record;
}

Bytes byteRecord(std::uint16_t address, std::uint8_t value) {
    const std::uint8_t hi = static_cast<std::uint8_t>(address >> 8);
    const std::uint8_t lo = static_cast<std::uint8_t>(address & 0xFF);
    return {hi, lo, value, static_cast<std::uint8_t>((hi + lo + value) % 256)};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

BootLoaderConfig configFor(std::string_view device) {
    BootLoaderConfig config;
    config.device = findDevice(device);
    config.bootWords = config.device->defaultBootWords();
    return config;
}

class BootLoaderTest : public ::testing::Test {
protected:
    void start(BootLoaderConfig config) {
        loader = std::make_unique<SimulatedBootLoader>(std::move(config), port);
        loader->powerOn(now);
    }

    // The host's bytes, all read at the present moment.
    void hostSends(const Bytes& bytes) {
        for (auto value : bytes) loader->receive({value, now, now});
    }
    void hostSends(std::string_view text) { hostSends(Bytes(text.begin(), text.end())); }

    // Lets time pass, running every deadline on the way.
    void runUntil(Nanos until) {
        while (const auto due = loader->deadline()) {
            if (*due > until) break;
            now = std::max(now, *due);
            loader->tick(now);
        }
        now = until;
    }

    // Answers the ping and returns what the loader sent after it.
    Bytes echoPing() {
        EXPECT_EQ(port.take(), Bytes{Ping});
        hostSends(Bytes{Ping});
        return port.take();
    }

    ConversationSummary onlyEnded() {
        auto ended = loader->takeEndedConversations();
        EXPECT_EQ(ended.size(), 1u);
        return ended.empty() ? ConversationSummary{} : ended.front();
    }

    FakeTargetPort port;
    std::unique_ptr<SimulatedBootLoader> loader;
    Nanos now{0};
};

TEST_F(BootLoaderTest, WholeFlashConversationWritesEachPageWhereItsNumberSays) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    start(config);
    EXPECT_EQ(echoPing(), concat(Mega8Info, {0x28, 0x3F}));

    hostSends(pageRecord(0, pageData(1)));
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(pageRecord(2, pageData(9)));
    EXPECT_EQ(port.take(), Bytes{Ack});
    EXPECT_TRUE(loader->conversationOpen());
    hostSends(EndMarkerBytes);
    EXPECT_EQ(port.take(), Bytes{AppRunning});

    const auto summary = onlyEnded();
    EXPECT_EQ(summary.end, ConversationEnd::Complete);
    EXPECT_EQ(summary.flash.outcome, TransferOutcome::Closed);
    EXPECT_EQ(summary.flash.records, 2u);
    EXPECT_EQ(summary.flash.accepted, 2u);
    EXPECT_EQ(summary.flash.written, 8u) << "a 256-byte record is four 64-byte pages";
    EXPECT_EQ(summary.errors(), 0u);
    EXPECT_EQ(summary.unexpectedBytes, 0u);
    EXPECT_EQ(summary.refusals(), 0u);
    EXPECT_EQ(summary.eeprom.outcome, TransferOutcome::NotRequested);
    EXPECT_EQ(summary.bytesSent, 1u + 7u + 2u + 1u);
    EXPECT_EQ(summary.bytesReceived, 1u + 2 * 259u + 2u);

    const auto& flash = loader->memory().flash;
    ASSERT_EQ(flash.size(), 8192u);
    const auto first = pageData(1);
    const auto third = pageData(9);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + 256, flash.begin() + 512, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(third.begin(), third.end(), flash.begin() + 512));
    EXPECT_TRUE(std::all_of(flash.begin() + 768, flash.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(BootLoaderTest, BadPageChecksumIsAnsweredWithRepeatAndNotWritten) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    start(config);
    echoPing();

    auto record = pageRecord(1, pageData(3));
    record.back() ^= 0x01;
    hostSends(record);
    EXPECT_EQ(port.take(), Bytes{RepeatCode});
    EXPECT_EQ(loader->memory().flash[256], 0xFF);

    hostSends(pageRecord(1, pageData(3)));
    EXPECT_EQ(port.take(), Bytes{Ack});
    EXPECT_EQ(loader->memory().flash[256], pageData(3)[0]);
    hostSends(EndMarkerBytes);

    const auto summary = onlyEnded();
    EXPECT_EQ(summary.flash.records, 2u);
    EXPECT_EQ(summary.flash.accepted, 1u);
    EXPECT_EQ(summary.flash.checksumFailures, 1u);
    EXPECT_EQ(summary.repeatsAsked(), 1u);
}

TEST_F(BootLoaderTest, PageChecksumCoversTheDataOnly) {
    // 0x12 + 0x34 = 0x46, whatever the page number bytes hold.
    auto config = configFor("ATmega128");
    config.requestFlash = true;
    start(config);
    echoPing();
    std::array<std::uint8_t, 256> data{};
    data[0] = 0x12;
    data[1] = 0x34;
    Bytes record(259, 0x00);
    record[0] = 0x01;
    record[1] = 0x05;
    std::copy(data.begin(), data.end(), record.begin() + 2);
    record[258] = 0x46;
    hostSends(record);
    EXPECT_EQ(port.take(), Bytes{Ack});
    EXPECT_EQ(loader->memory().flash[0x10500], 0x12);
}

TEST_F(BootLoaderTest, EepromTransferChecksEachByteRecord) {
    auto config = configFor("ATmega8");
    config.requestEeprom = true;
    start(config);
    EXPECT_EQ(echoPing(), concat(Mega8Info, {0x29, 0x3F}));

    hostSends(byteRecord(0x0102, 0xAB));  // checksum 0xAE
    EXPECT_EQ(port.take(), Bytes{Ack});
    auto bad = byteRecord(0x0010, 0x55);
    bad.back() += 1;
    hostSends(bad);
    EXPECT_EQ(port.take(), Bytes{RepeatAlt}) << "a bad byte record gets the second repeat code";
    hostSends(byteRecord(0x0010, 0x55));
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(byteRecord(512, 0x77));  // the ATmega8 has 512 bytes
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(EndMarkerBytes);
    EXPECT_EQ(port.take(), Bytes{AppRunning});

    const auto& eeprom = loader->memory().eeprom;
    EXPECT_EQ(eeprom[0x0102], 0xAB);
    EXPECT_EQ(eeprom[0x0010], 0x55);
    EXPECT_EQ(std::count(eeprom.begin(), eeprom.end(), 0xFF), 510);
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.eeprom.records, 4u);
    EXPECT_EQ(summary.eeprom.accepted, 3u);
    EXPECT_EQ(summary.eeprom.checksumFailures, 1u);
    EXPECT_EQ(summary.eeprom.beyondMemory, 1u);
    EXPECT_EQ(summary.eeprom.written, 2u);
    EXPECT_EQ(summary.errors(), 1u);
}

struct PagePlacement {
    std::uint32_t bootWords;
    std::uint16_t page;
    bool written;
    std::uint32_t beyond;
    std::uint32_t boot;
};

void PrintTo(const PagePlacement& placement, std::ostream* out) {
    *out << "page " << placement.page << " boot " << placement.bootWords;
}

class FlashBoundsTest : public BootLoaderTest, public ::testing::WithParamInterface<PagePlacement> {};

TEST_P(FlashBoundsTest, PagesOutsideTheApplicationSectionAreCountedNotWritten) {
    const auto& placement = GetParam();
    auto config = configFor("ATmega8");
    config.bootWords = placement.bootWords;
    config.requestFlash = true;
    start(config);
    echoPing();
    hostSends(pageRecord(placement.page, pageData(5)));
    EXPECT_EQ(port.take(), Bytes{Ack}) << "the record arrived intact, so the transfer goes on";
    hostSends(EndMarkerBytes);
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.flash.beyondMemory, placement.beyond);
    EXPECT_EQ(summary.flash.bootSection, placement.boot);
    EXPECT_EQ(summary.errors(), placement.beyond + placement.boot);
    const auto& flash = loader->memory().flash;
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF) < 8192 - 200, placement.written);
}

// ATmega8: 8 KB = pages 0 to 31; a 1k-word boot section starts at page 24, a 128-word one at 31.
INSTANTIATE_TEST_SUITE_P(Mega8, FlashBoundsTest,
                         ::testing::Values(PagePlacement{1024, 23, true, 0, 0}, PagePlacement{1024, 24, false, 0, 1},
                                           PagePlacement{128, 24, true, 0, 0}, PagePlacement{128, 31, false, 0, 1},
                                           PagePlacement{128, 32, false, 1, 0}, PagePlacement{128, 503, false, 1, 0}));

TEST_F(BootLoaderTest, EndMarkerFirstIsARefusalAndTheLoaderGoesOn) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    config.requestEeprom = true;
    start(config);
    echoPing();
    hostSends(EndMarkerBytes);
    EXPECT_EQ(port.take(), (Bytes{0x29, 0x3F}));
    hostSends(byteRecord(3, 4));
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(EndMarkerBytes);
    EXPECT_EQ(port.take(), Bytes{AppRunning});
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.flash.outcome, TransferOutcome::Refused);
    EXPECT_EQ(summary.eeprom.outcome, TransferOutcome::Closed);
    EXPECT_EQ(summary.refusals(), 1u);
    EXPECT_EQ(summary.errors(), 0u);
}

TEST_F(BootLoaderTest, PageHighByteFFIsARecordNotAnEndMarker) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    start(config);
    echoPing();
    hostSends(pageRecord(0xFF00, pageData(0)));
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(EndMarkerBytes);
    EXPECT_EQ(onlyEnded().flash.beyondMemory, 1u);
}

struct LockCase {
    Bytes pair;
    LockOutcome outcome;
    std::uint8_t lockByte;
    std::uint32_t errors;
    std::uint32_t refusals;
};

void PrintTo(const LockCase& lockCase, std::ostream* out) {
    *out << outcomeName(lockCase.outcome) << " " << int(lockCase.pair[1]);
}

class LockBitsTest : public BootLoaderTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockBitsTest, LockByteIsTakenOnlyWithItsComplement) {
    const auto& lockCase = GetParam();
    auto config = configFor("ATmega32");
    config.requestLockBits = true;
    start(config);
    const Bytes info{0x45, 0x53, 0x65, 0x6E, 0x32};
    EXPECT_EQ(echoPing(), concat(info, {0x26}));
    hostSends(lockCase.pair);
    EXPECT_EQ(port.take(), Bytes{AppRunning}) << "nothing answers the pair itself";
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.lockOutcome, lockCase.outcome);
    EXPECT_EQ(summary.lockByte, lockCase.lockByte);
    EXPECT_EQ(loader->memory().lockByte, lockCase.lockByte);
    EXPECT_EQ(summary.errors(), lockCase.errors);
    EXPECT_EQ(summary.refusals(), lockCase.refusals);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LockBitsTest,
                         ::testing::Values(LockCase{{0xEF, 0x10}, LockOutcome::Written, 0xEF, 0, 0},
                                           LockCase{{0xC0, 0x3F}, LockOutcome::Written, 0xC0, 0, 0},
                                           LockCase{{0xFF, 0xFF}, LockOutcome::Refused, 0xFF, 0, 1},
                                           LockCase{{0xEF, 0x11}, LockOutcome::Rejected, 0xFF, 1, 0},
                                           LockCase{{0xEF, 0xEF}, LockOutcome::Rejected, 0xFF, 1, 0}));

TEST_F(BootLoaderTest, LockBitsOnlyEverGetProgrammedAcrossResets) {
    auto config = configFor("ATmega32");
    config.requestLockBits = true;
    start(config);
    echoPing();
    hostSends(Bytes{0xF7, 0x08});
    port.take();
    hostSends("RESET");
    echoPing();
    hostSends(Bytes{0xEF, 0x10});
    EXPECT_EQ(loader->memory().lockByte, 0xE7);
}

TEST_F(BootLoaderTest, UnansweredPingsGiveWayToTheApplicationUntilTheResetText) {
    auto config = configFor("ATmega16");
    config.pingInterval = 30ms;
    config.pingTimeout = 100ms;
    start(config);
    runUntil(99ms);
    EXPECT_EQ(port.take(), (Bytes{Ping, Ping, Ping, Ping})) << "pings at 0, 30, 60 and 90 ms";
    EXPECT_EQ(port.discards, 4) << "each ping first throws away what nobody read";
    runUntil(100ms);
    EXPECT_EQ(port.take(), Bytes{AppRunning});
    runUntil(10s);
    EXPECT_TRUE(port.take().empty());
    EXPECT_TRUE(loader->takeEndedConversations().empty()) << "no echo, no conversation";

    hostSends(Bytes{0x13});
    hostSends("RESET");
    EXPECT_EQ(port.take(), Bytes{Ping});
    hostSends(Bytes{Ping});
    EXPECT_EQ(port.take(), (Bytes{0x42, 0x53, 0x64, 0x6D, 0x31, AppRunning}));
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.unexpectedBytes, 1u) << "the stray byte before the reset is not forgotten";
}

TEST_F(BootLoaderTest, JunkBytesAwaitTheirEchoesOneAtATime) {
    auto config = configFor("ATmega8");
    config.sendJunk = true;
    config.requestFlash = true;
    start(config);
    EXPECT_EQ(echoPing(), concat(Mega8Info, {0x00}));
    hostSends(Bytes{0x00});
    EXPECT_EQ(port.take(), Bytes{0x6A});
    hostSends(Bytes{0x11});
    EXPECT_TRUE(port.take().empty()) << "a wrong echo is not the echo";
    hostSends(Bytes{0x6A});
    EXPECT_EQ(port.take(), Bytes{0x75});
    hostSends(Bytes{0x75});
    EXPECT_EQ(port.take(), Bytes{0xA5});
    hostSends(Bytes{0xA5});
    EXPECT_EQ(port.take(), (Bytes{0x28, 0x3F}));
    hostSends(EndMarkerBytes);
    EXPECT_EQ(port.take(), Bytes{0x00}) << "junk again after the request";
    hostSends(Bytes{0x00, 0x6A, 0x75, 0xA5});
    EXPECT_EQ(port.take(), (Bytes{0x6A, 0x75, 0xA5, AppRunning}));
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.unexpectedBytes, 1u);
    EXPECT_EQ(summary.turnarounds.size(), 9u) << "eight echoes and the refusal";
}

TEST_F(BootLoaderTest, EchoedInformationCodesAreUnexpected) {
    auto config = configFor("ATmega8");
    config.sendQuery = true;
    start(config);
    EXPECT_EQ(echoPing(), concat(Mega8Info, {0x5E}));
    hostSends(Mega8Info);
    EXPECT_TRUE(port.take().empty());
    hostSends(Bytes{0x24});
    EXPECT_EQ(port.take(), Bytes{AppRunning});
    EXPECT_EQ(onlyEnded().unexpectedBytes, 5u);
}

TEST_F(BootLoaderTest, InjectedRepeatsAskForTheChosenRecordAgain) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    config.requestEeprom = true;
    config.repeatFaults = {{Memory::Flash, 1, 2}, {std::nullopt, 0, 1}};
    config.repeatCode = RepeatAlt;
    start(config);
    echoPing();
    // Each record the way the host sends it: again after a repeat, the next one after an
    // acknowledgement.
    const std::pair<Bytes, std::uint8_t> exchange[]{
        {pageRecord(0, pageData(0)), RepeatAlt}, {pageRecord(0, pageData(0)), Ack},
        {pageRecord(1, pageData(1)), RepeatAlt}, {pageRecord(1, pageData(1)), RepeatAlt},
        {pageRecord(1, pageData(1)), Ack},       {pageRecord(2, pageData(2)), Ack},
    };
    for (const auto& [record, reply] : exchange) {
        hostSends(record);
        EXPECT_EQ(port.take(), Bytes{reply});
    }
    hostSends(EndMarkerBytes);
    EXPECT_EQ(port.take(), (Bytes{0x29, 0x3F}));
    hostSends(byteRecord(7, 1));
    EXPECT_EQ(port.take(), Bytes{RepeatAlt}) << "a fault without a memory applies to both";
    hostSends(byteRecord(7, 1));
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(EndMarkerBytes);

    const auto summary = onlyEnded();
    EXPECT_EQ(summary.flash.repeatsAsked, 3u);
    EXPECT_EQ(summary.eeprom.repeatsAsked, 1u);
    EXPECT_EQ(summary.flash.checksumFailures, 0u);
    EXPECT_EQ(summary.flash.accepted, 3u);
    EXPECT_EQ(summary.flash.written, 12u) << "a repeated record is written once, when it is taken";
    EXPECT_EQ(loader->memory().flash[512], pageData(2)[0]);
}

TEST_F(BootLoaderTest, DroppedLineEndsTheConversationBeforeTheAnswer) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    config.dropAfterRecords = 2;
    start(config);
    echoPing();
    hostSends(pageRecord(0, pageData(0)));
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(pageRecord(1, pageData(1)));
    EXPECT_TRUE(port.take().empty());
    EXPECT_TRUE(port.dropped);
    EXPECT_TRUE(loader->dropped());
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.end, ConversationEnd::Drop);
    EXPECT_EQ(summary.flash.outcome, TransferOutcome::Open);
    EXPECT_EQ(summary.state, "awaiting flash record 1 (0 of 259 bytes)");
    EXPECT_EQ(loader->memory().flash[256], pageData(1)[0]) << "the part wrote what it had";
    hostSends(pageRecord(2, pageData(2)));
    EXPECT_TRUE(port.take().empty());
}

TEST_F(BootLoaderTest, WritesTakeTheirTimeBeforeTheAcknowledgement) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    config.requestEeprom = true;
    config.flashPageWrite = 4500us;
    config.eepromByteWrite = 8500us;
    start(config);
    echoPing();
    now = 1ms;
    hostSends(pageRecord(0, pageData(0)));
    EXPECT_TRUE(port.take().empty());
    EXPECT_EQ(loader->deadline(), Nanos(1ms + 4 * 4500us)) << "four SPM pages of 64 bytes";
    runUntil(18ms);
    hostSends(Bytes{0x00});  // the host does not wait for the acknowledgement
    runUntil(19ms);
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(EndMarkerBytes);
    port.take();
    hostSends(byteRecord(1, 2));
    runUntil(now + 8499us);
    EXPECT_TRUE(port.take().empty());
    runUntil(now + 1us);
    EXPECT_EQ(port.take(), Bytes{Ack});
    EXPECT_EQ(loader->memory().eeprom[1], 2);
    hostSends(EndMarkerBytes);
    EXPECT_EQ(onlyEnded().unexpectedBytes, 1u);
}

TEST_F(BootLoaderTest, TurnaroundRunsFromTheLastBitOfTheCommandToTheHostsFirstByte) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    start(config);
    port.byteTime = 1ms;  // a slow line, so that the end of the command differs from its start
    echoPing();           // info codes and 28 3F: seven bytes, the last bit leaves at 7 ms
    now = 9500us;
    hostSends(pageRecord(0, pageData(0)));  // 2.5 ms later; the acknowledgement's last bit leaves at 10.5 ms
    EXPECT_EQ(port.sentEnds, std::vector<Nanos>(1, Nanos(10500us)));
    port.take();
    now = 12ms;
    hostSends(EndMarkerBytes);  // 0x40 leaves at 13 ms
    const auto summary = onlyEnded();
    ASSERT_EQ(summary.turnarounds.size(), 2u);
    EXPECT_EQ(summary.turnarounds[0], Nanos(2500us));
    EXPECT_EQ(summary.turnarounds[1], Nanos(1500us));
    EXPECT_EQ(summary.totalTime, Nanos(13ms));
}

TEST_F(BootLoaderTest, TurnaroundLeavesOutHowLateTheTargetWasToWriteItsCommand) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    start(config);
    port.byteTime = 1ms;
    port.lateness = 400us;  // every byte reached the host 0.4 ms after its due time
    echoPing();
    now = 9500us;
    hostSends(pageRecord(0, pageData(0)));
    now = 12ms;
    hostSends(EndMarkerBytes);
    const auto summary = onlyEnded();
    ASSERT_EQ(summary.turnarounds.size(), 2u);
    EXPECT_EQ(summary.turnarounds[0], Nanos(2100us));
    EXPECT_EQ(summary.turnarounds[1], Nanos(1100us));
}

TEST_F(BootLoaderTest, ResetTextBetweenRecordsEndsTheConversation) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    start(config);
    echoPing();
    // Page data may spell the reset text: inside a record it is data.
    std::array<std::uint8_t, 256> data = pageData(4);
    std::copy_n("RESET", 5, data.begin());
    hostSends(pageRecord(0, data));
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends("RESET");
    EXPECT_EQ(port.take(), Bytes{Ping});
    EXPECT_EQ(port.aborts, 2) << "power-on and the reset stop the transmitter";
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.end, ConversationEnd::Reset);
    EXPECT_EQ(summary.state, "awaiting flash record 1 (0 of 259 bytes)");
    EXPECT_EQ(summary.flash.accepted, 1u);
    EXPECT_EQ(loader->memory().flash[0], 'R');
}

TEST_F(BootLoaderTest, BytesThatOnlyBeginLikeTheResetTextKeepTheirPlace) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    start(config);
    echoPing();
    // Page 0x5245 ("RE") is far beyond the Flash; the record must still be read whole.
    hostSends(pageRecord(0x5245, pageData(0)));
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(pageRecord(3, pageData(3)));
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(EndMarkerBytes);
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.flash.beyondMemory, 1u);
    EXPECT_EQ(summary.flash.accepted, 2u);
    EXPECT_EQ(summary.unexpectedBytes, 0u);
}

TEST_F(BootLoaderTest, ResetTextIsFoundAfterAFalseStart) {
    auto config = configFor("ATmega8");
    config.pingTimeout = 10ms;
    config.resetText = "RRX";
    start(config);
    runUntil(10ms);
    port.take();
    hostSends("RRRX");
    EXPECT_EQ(port.take(), Bytes{Ping}) << "the text is found after a false start";
    runUntil(30ms);
    port.take();
    hostSends("RRRY");
    EXPECT_TRUE(port.take().empty());
}

TEST_F(BootLoaderTest, LatePingEchoIsSwallowedOnlyWhenTheHostHadThatPing) {
    for (const bool hostHadFirstPing : {true, false}) {
        SCOPED_TRACE(hostHadFirstPing ? "two pings picked up" : "first ping never read");
        port = FakeTargetPort{};
        now = Nanos{0};
        auto config = configFor("ATmega8");
        config.sendQuery = true;
        start(config);
        port.unread = hostHadFirstPing ? 0 : 1;
        runUntil(30ms);
        EXPECT_EQ(port.take(), (Bytes{Ping, Ping}));
        hostSends(Bytes{Ping});
        EXPECT_EQ(port.take(), concat(Mega8Info, {0x5E}));
        hostSends(Bytes{Ping});  // a second echo
        hostSends(Bytes{0x24});
        EXPECT_EQ(port.take(), Bytes{AppRunning});
        const auto summary = onlyEnded();
        EXPECT_EQ(summary.latePingEchoes, hostHadFirstPing ? 1u : 0u);
        EXPECT_EQ(summary.unexpectedBytes, hostHadFirstPing ? 0u : 1u);
        ASSERT_EQ(summary.turnarounds.size(), 1u) << "a late echo is no answer to the query";
    }
}

struct LineCase {
    std::uint32_t modelledBaud;
    LineSettings host;
    std::uint32_t lineErrors;
    std::uint32_t wireBaud;
};

void PrintTo(const LineCase& lineCase, std::ostream* out) {
    *out << "model " << lineCase.modelledBaud << " host " << lineCase.host.text();
}

class HostLineTest : public BootLoaderTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(HostLineTest, HostLineMustBeEightNoneOneAtTheModelledSpeed) {
    const auto& lineCase = GetParam();
    auto config = configFor("ATmega8");
    config.baud = lineCase.modelledBaud;
    port.line = lineCase.host;
    start(config);
    echoPing();
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.lineErrors, lineCase.lineErrors);
    EXPECT_EQ(summary.errors(), lineCase.lineErrors);
    EXPECT_EQ(summary.wireBaud, lineCase.wireBaud);
    // Ping, echo, five codes and 0x40: eight bytes of ten bits.
    EXPECT_EQ(summary.wireTime(), Nanos(80'000'000'000ll / lineCase.wireBaud));
}

INSTANTIATE_TEST_SUITE_P(Settings, HostLineTest,
                         ::testing::Values(LineCase{0, {9600, 8, 'N', 1}, 0, 9600},
                                           LineCase{115200, {115200, 8, 'N', 1}, 0, 115200},
                                           LineCase{115200, {9600, 8, 'N', 1}, 1, 115200},
                                           LineCase{0, {19200, 8, 'E', 1}, 1, 19200},
                                           LineCase{0, {19200, 7, 'N', 2}, 1, 19200}));

TEST_F(BootLoaderTest, InterruptedConversationSaysWhereItStood) {
    auto config = configFor("ATmega128");
    config.requestFlash = true;
    start(config);
    echoPing();
    hostSends(Bytes(100, 0x00));
    loader->interrupt(now);
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.end, ConversationEnd::Interrupted);
    EXPECT_EQ(summary.state, "awaiting flash record 0 (100 of 259 bytes)");
    loader->interrupt(now);
    EXPECT_TRUE(loader->takeEndedConversations().empty());
}

// The proof after a transfer, as the boot loader's document has it: a one-page image for an
// ATmega32, page 0 holding 0x00 to 0xFF, gives the CRC 0x3C8E; the EEPROM byte 0xAB at 0x0010
// gives 0xCB6E. A host that echoes the offer is let go without it.
const Bytes Mega32Info{0x45, 0x53, 0x62, 0x6E, 0x32};
constexpr std::uint8_t Offer = 0xD6, Request = 0xC3, Acceptance = 0x3C;

std::array<std::uint8_t, 256> counting() {
    std::array<std::uint8_t, 256> data{};
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    return data;
}

struct ProofCase {
    const char* name;
    bool eeprom;
    std::optional<std::uint32_t> corrupt;
    bool accept;
    Bytes crc;  // the CRC the loader sends, when the host accepts
    std::uint8_t heldByte;
};

TEST_F(BootLoaderTest, TheProofAfterATransferIsTheCrcOfWhatThePartHolds) {
    const ProofCase cases[] = {
        {"the Flash", false, std::nullopt, true, {0x3C, 0x8E}, 0x05},
        {"a Flash byte changed after its write", false, 0x0005, true, {0x89, 0xB2}, 0x04},
        {"the Flash to a host that echoes", false, std::nullopt, false, {}, 0x05},
        {"the EEPROM", true, std::nullopt, true, {0xCB, 0x6E}, 0xAB},
        {"an EEPROM byte changed after its write", true, 0x0010, true, {0xDB, 0x4F}, 0xAA},
        {"the EEPROM to a host that echoes", true, std::nullopt, false, {}, 0xAB},
    };
    for (const ProofCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = configFor("ATmega32");
        config.bootWords = 256;
        config.requestFlash = !c.eeprom;
        config.requestEeprom = c.eeprom;
        config.offerProof = true;
        (c.eeprom ? config.corruptEeprom : config.corruptFlash) = c.corrupt;
        start(config);
        EXPECT_EQ(echoPing(), concat(Mega32Info, {static_cast<std::uint8_t>(c.eeprom ? 0x29 : 0x28), 0x3F}));
        hostSends(c.eeprom ? byteRecord(0x0010, 0xAB) : pageRecord(0, counting()));
        EXPECT_EQ(port.take(), Bytes{Ack});
        hostSends(EndMarkerBytes);
        EXPECT_EQ(port.take(), (Bytes{Offer, Request}));
        hostSends(Bytes{Offer, c.accept ? Acceptance : Request});
        if (c.accept && !c.eeprom) {
            EXPECT_TRUE(port.take().empty()) << "the loader awaits the first page's name";
            hostSends(Bytes{0x00, 0x00});
            EXPECT_EQ(port.take(), Bytes{Ack});
            hostSends(EndMarkerBytes);
        }
        EXPECT_EQ(port.take(), concat(c.crc, {AppRunning}));
        const auto summary = onlyEnded();
        const TransferSummary& transfer = c.eeprom ? summary.eeprom : summary.flash;
        EXPECT_EQ(transfer.proof, c.accept ? ProofOutcome::Given : ProofOutcome::Declined);
        if (c.accept) {
            EXPECT_EQ(transfer.crc, c.crc[0] << 8 | c.crc[1]);
        }
        EXPECT_EQ(summary.unexpectedBytes, 0u);
        EXPECT_EQ(c.eeprom ? loader->memory().eeprom[0x10] : loader->memory().flash[5], c.heldByte);
    }
}

// A refusal looks to the loader like the end of an empty transfer: it offers after both, and
// names of pages it never took read back what the part holds there.
TEST_F(BootLoaderTest, TheOfferFollowsARefusalAndAPageNamedIsReadWhereverItIs) {
    auto config = configFor("ATmega8");
    config.requestFlash = true;
    config.requestEeprom = true;
    config.offerProof = true;
    start(config);
    echoPing();
    hostSends(EndMarkerBytes);
    EXPECT_EQ(port.take(), (Bytes{Offer, Request}));
    hostSends(Bytes{Offer, Acceptance});
    hostSends(Bytes{0x00, 0x21});  // page 33: past the 8 KB, it reads as page 1
    EXPECT_EQ(port.take(), Bytes{Ack});
    hostSends(EndMarkerBytes);
    std::array<std::uint8_t, 258> named{};
    named.fill(0xFF);
    named[0] = 0x00;
    named[1] = 0x21;
    const std::uint16_t crc = crc16Ccitt(named);
    EXPECT_EQ(port.take(), (Bytes{static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc), 0x29, 0x3F}));
    hostSends(EndMarkerBytes);
    EXPECT_EQ(port.take(), (Bytes{Offer, Request}));
    hostSends(Bytes{Offer, Request});
    EXPECT_EQ(port.take(), Bytes{AppRunning});
    const auto summary = onlyEnded();
    EXPECT_EQ(summary.flash.outcome, TransferOutcome::Refused);
    EXPECT_EQ(summary.eeprom.proof, ProofOutcome::Declined);
}

}  // namespace
}  // namespace corvexia::target
