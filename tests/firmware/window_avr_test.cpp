// The main window against Corvexia's boot loader on an emulated ATmega32: the Flash, the
// EEPROM and the lock bits in one conversation, and Reset restarting the boot loader through
// the sample application.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <optional>

#include "support/child_process.h"
#include "support/decoded_image.h"
#include "ui/Ulockbits/lock_bits_dialog.h"
#include "ui/ui_support.h"

namespace corvexia::testing {
namespace {

using namespace std::chrono_literals;

const std::string examples = CORVEXIA_EXAMPLES;
const std::string firmware = CORVEXIA_FIRMWARE;
const std::string bootHex = firmware + "/corvexia-boot-atmega32.hex";

// The emulated chip as a child process; it powers on when the window has set the line to
// 115200 bit/s, and writes its memories as the boot loader leaves them at each hand-over.
class EmulatedChip : public ChildProcess {
public:
    EmulatedChip(const std::filesystem::path& dir, unsigned starts)
        : ChildProcess({CORVEXIA_AVR_PROGRAM, "--device", "ATmega32", "--boot-words", "256", "--boot", bootHex,
                        "--power-on-at-baud", "115200", "--exit-after-starts", std::to_string(starts), "--grace-ms",
                        "200", "--link", (dir / "port").string(), "--flash-out", (dir / "flash.bin").string(),
                        "--eeprom-out", (dir / "eeprom.bin").string()}) {
        EXPECT_TRUE(waitForOutput("PTY ", 5s, {})) << output();
    }
    bool waitForExit(std::chrono::milliseconds limit = 60s) {
        exitCode_ = ChildProcess::waitForExit(limit, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); });
        return exitCode_.has_value();
    }
    int exitCode() const { return exitCode_.value_or(-1); }
    bool says(const std::string& line) { return output().find("\n" + line + "\n") != std::string::npos; }

private:
    std::optional<int> exitCode_;
};

class WindowAndChip : public WindowTest {
protected:
    std::string settingsFor(const std::string& flash, const std::string& eeprom) const {
        return "[Comm]\nPort=" + (dir.path() / "port").string() + "\nBaudRate ItemIndex=4\n[File]\nFlash Dir=" + flash +
               "\nEEprom Dir=" + eeprom + "\n";
    }
    bool hasLine(const std::string& prefix) const {
        const auto lines = messageLines();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
    }
    void tickEepromAndLockBits(TDizoMain& window) {
        window.EepromProgram->click();
        window.LockBitProgram->click();
        window.LockBits->ItemButton(window.LockBits->ApplicationRadioGroup, 1)->click();  // Mode 2: 0xFB
    }
};

TEST_F(WindowAndChip, FlashEepromAndLockBitsOfTheSampleInOneConversation) {
    const std::string flashHex = examples + "/atmega32_data.hex";
    const std::string eepromHex = examples + "/atmega32_data_eeprom.hex";
    EmulatedChip chip(dir.path(), 1);
    writeSettings(settingsFor(flashHex, eepromHex));
    TDizoMain& window = start();
    // Ticked before the first pass of the receive loop reaches the window.
    tickEepromAndLockBits(window);

    ASSERT_TRUE(chip.waitForExit()) << chip.output();
    EXPECT_EQ(chip.exitCode(), 0);
    for (const char* line : {"application starts: 1", "boot section writes: 0", "rww faults: 0",
                             "boot loader overruns: 0", "lock byte: 0xFB"}) {
        EXPECT_TRUE(chip.says(line)) << line << "\n" << chip.output();
    }
    pumpUntil([&] { return hasLine("Application Code Runing!!!"); });
    EXPECT_EQ(window.Label8->text(), "ATmega32");
    EXPECT_TRUE(hasLine("EEPROM Program Done in : "));
    EXPECT_TRUE(hasLine("Sending LockBits......0xFB"));

    EXPECT_TRUE(readFile(dir.path() / "flash.bin") == decodedImage({flashHex, bootHex}, 32 * 1024, dir))
        << "flash differs";
    EXPECT_TRUE(readFile(dir.path() / "eeprom.bin") == decodedImage({eepromHex}, 1024, dir)) << "eeprom differs";
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(WindowAndChip, ResetReachesTheBootLoaderThroughTheApplication) {
    const std::string flashHex = firmware + "/sample-atmega32.hex";
    const std::string eepromHex = examples + "/atmega32_data_eeprom.hex";
    EmulatedChip chip(dir.path(), 2);
    writeSettings(settingsFor(flashHex, eepromHex));
    TDizoMain& window = start();

    // At start only the Flash box is ticked: the EEPROM and lock-bits requests are refused.
    ASSERT_TRUE(pumpUntil([&] { return hasLine("Application Code Runing!!!"); }, 20s));
    EXPECT_FALSE(hasLine("Sending LockBits"));

    // The sample application takes the reset text and lets its watchdog restart the part.
    tickEepromAndLockBits(window);
    pumpFor(300ms);  // the application's line has come and gone
    // The window still listens; the application's line changed none of what it shows.
    EXPECT_EQ(window.Label8->text(), "ATmega32");
    EXPECT_EQ(window.Label9->text(), "128 Bytes");
    EXPECT_EQ(window.Label10->text(), "256 Words");
    EXPECT_EQ(window.Label11->text(), "32k Bytes");
    window.ResetButton->click();

    ASSERT_TRUE(chip.waitForExit()) << chip.output();
    EXPECT_EQ(chip.exitCode(), 0);
    for (const char* line : {"application starts: 2", "boot section writes: 0", "rww faults: 0",
                             "boot loader overruns: 0", "lock byte: 0xFB"}) {
        EXPECT_TRUE(chip.says(line)) << line << "\n" << chip.output();
    }
    pumpUntil([&] { return hasLine("Sending LockBits......0xFB"); });
    EXPECT_TRUE(hasLine("EEPROM Program Done in : "));
    EXPECT_TRUE(readFile(dir.path() / "flash.bin") == decodedImage({flashHex, bootHex}, 32 * 1024, dir))
        << "flash differs";
    EXPECT_TRUE(readFile(dir.path() / "eeprom.bin") == decodedImage({eepromHex}, 1024, dir)) << "eeprom differs";
}

}  // namespace
}  // namespace corvexia::testing
