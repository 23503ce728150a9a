// The dispatcher fed arbitrary bursts of target bytes, as the receive thread hands them
// over, with the check boxes and the lock-bits choice taken from the input too. Every run
// it sends is one of the answers the protocol has, and every page and byte record is the
// one the model of the files says, checksum included, never one beyond the count.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "protocol/programmer.h"
#include "protocol/stand_ins.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/hex_model.h"

using namespace corvexia;

namespace {

// Three pages, one of them above 64 KB, and a record that runs over a page boundary.
const std::string FlashText =
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":1000F800101112131415161718191A1B1C1D1E1F00\n"
    ":020000021000EC\n"
    ":0400100011223344AA\n"
    ":00000001FF\n";
const std::string EepromText =
    ":0400000001020304F2\n"
    ":020FFE00AABB00\n"
    ":00000001FF\n";

// A file of the process's own, removed when the process ends.
struct TempFile {
    std::string name;
    TempFile(const std::string& base, const std::string& text)
        : name("/tmp/corvexia-dispatcher-fuzz-" + std::to_string(getpid()) + "-" + base) {
        std::ofstream(name, std::ios::binary) << text;
    }
    ~TempFile() { ::unlink(name.c_str()); }
};

// Keeps the byte being answered, told before its answer, and holds that both files read.
class Listener final : public ConversationListener {
public:
    void Notify(const ConversationEvent& event) override {
        if (const auto* byte = std::get_if<conversation::TargetByte>(&event)) answering = byte->byte;
        if (const auto* read = std::get_if<conversation::HexFileRead>(&event)) FUZZ_CHECK(read->outcome.ok());
    }
    std::uint8_t answering = 0;
};

class Choice final : public LockBitsSelection {
public:
    int ApplicationItem() const override { return application; }
    int BootLoaderItem() const override { return bootLoader; }
    int application = 0, bootLoader = 0;
};

class FixedClock final : public TickClock {
public:
    std::uint32_t GetTickCount() override { return 0; }
};

// Holds every run against the protocol and the model; byte is the one being answered.
class CheckingLink final : public ByteLink {
public:
    void WriteBytes(std::span<const std::uint8_t> run) override {
        const Transfers& state = core->Transfer();
        const std::uint8_t byte = listener->answering;
        switch (run.size()) {
            case 1:
                FUZZ_CHECK(run[0] == (byte == 0x5E ? 0x24 : byte));
                break;
            case 2:
                // Refusal, end marker, or a lock byte with its complement.
                FUZZ_CHECK((run[0] == 0xFF && run[1] == 0xFF) || run[1] == static_cast<std::uint8_t>(~run[0]));
                break;
            case PageRecordSize: {
                FUZZ_CHECK(state.FlashActive() && state.FlashPageIndex() < core->Flash().ActivePageCount());
                FUZZ_CHECK(state.FlashPageIndex() < flash.order.size());
                const unsigned page = flash.order[state.FlashPageIndex()];
                FUZZ_CHECK(run[0] == page / 256 && run[1] == page % 256);
                const auto& bytes = flash.pages.at(page);
                FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), run.begin() + 2));
                std::uint8_t sum = 0;
                for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
                FUZZ_CHECK(run[258] == sum);
                break;
            }
            case ByteRecordSize: {
                FUZZ_CHECK(state.EepromActive() && state.EepromRecordIndex() < core->Eeprom().ActiveCount());
                FUZZ_CHECK(state.EepromRecordIndex() < eeprom.records.size());
                FUZZ_CHECK(std::equal(run.begin(), run.end(), eeprom.records[state.EepromRecordIndex()].begin()));
                break;
            }
            default:
                FUZZ_CHECK(false);
        }
    }
    const Programmer* core = nullptr;
    const Listener* listener = nullptr;
    model::Flash flash = model::flash(FlashText);
    model::Eeprom eeprom = model::eeprom(EepromText, EepromRecordCapacity);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TempFile flash("flash.hex", FlashText);
    static const TempFile eeprom("eeprom.hex", EepromText);
    const std::string& flashFile = flash.name;
    const std::string& eepromFile = eeprom.name;
    static Listener listener;
    static CheckingLink link;
    static FixedClock clock;
    static Choice choice;

    FuzzedDataProvider input(data, size);
    const auto boxes = input.ConsumeIntegral<std::uint8_t>();
    choice.application = input.ConsumeIntegralInRange(0, 3);
    choice.bootLoader = input.ConsumeIntegralInRange(0, 3);
    auto core = std::make_unique<Programmer>(listener, link, clock, choice);
    link.core = core.get();
    link.listener = &listener;
    // With or without a Flash image read; the EEPROM file is read at each request.
    core->SetFlashEnabled(true);
    if (boxes & 8) core->LoadFlashHex(flashFile, false);
    core->SetEepromFilePath(eepromFile);
    core->SetFlashEnabled(boxes & 1);
    core->SetEepromEnabled(boxes & 2);
    core->SetLockBitsEnabled(boxes & 4);

    while (input.remaining_bytes() > 0) {
        StagingArea staging;
        staging.ReadCount = input.ConsumeIntegralInRange<std::uint32_t>(1, ReadBufferSize);
        for (std::uint32_t i = 0; i < staging.ReadCount; ++i)
            staging.ReadBuffer[i] = input.ConsumeIntegral<std::uint8_t>();
        core->StoreReceivedBytes(staging);
        // One pass per byte, and the one that finds the queue empty and opens the gate.
        do core->ProcessTargetByte();
        while (!core->ReadEnabled());
        FUZZ_CHECK(!(core->Transfer().FlashActive() && core->Transfer().EepromActive()));
    }
    return 0;
}
