// The main window against the simulated target program: conversations the operator
// restarts with Reset, and a line that is pulled in the middle of a transfer.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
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

// The simulated target as a child process; its summary is read from its standard output
// while the main thread's events run.
class TargetProgram : public ChildProcess {
public:
    TargetProgram(const std::filesystem::path& link, std::vector<std::string> options)
        : ChildProcess(arguments(link, std::move(options))) {
        EXPECT_TRUE(waitFor("PTY ", 5s)) << output();
    }

    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 20s) {
        return waitForOutput(text, limit, pump);
    }
    bool waitForExit(std::chrono::milliseconds limit = 20s) {
        exitCode_ = ChildProcess::waitForExit(limit, pump);
        return exitCode_.has_value();
    }
    int exitCode() const { return exitCode_.value_or(-1); }
    // The summary block of conversation n.
    std::string summary(int n) {
        const std::string& text = output();
        const auto begin = text.find("SUMMARY " + std::to_string(n) + "\n");
        const auto end = text.find("END SUMMARY " + std::to_string(n));
        return begin == std::string::npos || end == std::string::npos ? "" : text.substr(begin, end - begin);
    }

private:
    static std::vector<std::string> arguments(const std::filesystem::path& link, std::vector<std::string> options) {
        options.insert(options.begin(), CORVEXIA_TARGET_PROGRAM);
        for (const char* extra : {"--link", "", "--ping-timeout-ms", "60000"}) options.emplace_back(extra);
        options[options.size() - 3] = link.string();
        return options;
    }
    static void pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); }

    std::optional<int> exitCode_;
};

class WindowAndTarget : public WindowTest {
protected:
    std::filesystem::path link() const { return dir.path() / "port"; }
    std::string settingsFor(const std::string& flash, const std::string& eeprom) const {
        return "[Comm]\nPort=" + link().string() + "\n[File]\nFlash Dir=" + flash + "\nEEprom Dir=" + eeprom + "\n";
    }
    bool hasLine(const std::string& prefix) const {
        const auto lines = messageLines();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
    }
};

TEST_F(WindowAndTarget, ResetRestartsTheConversationWithTheMemoriesNowTicked) {
    const std::string flashHex = examples + "/atmega32_data.hex";
    const std::string eepromHex = examples + "/atmega32_data_eeprom.hex";
    const auto flashOut = dir.path() / "flash.bin", eepromOut = dir.path() / "eeprom.bin";
    TargetProgram target(link(), {"--device", "ATmega32", "--flash", "--eeprom", "--lockbits", "--conversations", "2",
                                  "--flash-out", flashOut.string(), "--eeprom-out", eepromOut.string()});
    writeSettings(settingsFor(flashHex, eepromHex));
    TDizoMain& window = start();

    // At start only the Flash box is ticked: the EEPROM and lock-bits requests are refused.
    ASSERT_TRUE(target.waitFor("END SUMMARY 1"));
    const std::string first = target.summary(1);
    EXPECT_NE(first.find("end: complete"), std::string::npos) << first;
    EXPECT_NE(first.find("refusals: 2"), std::string::npos) << first;
    EXPECT_NE(first.find("errors: 0"), std::string::npos) << first;
    EXPECT_EQ(window.Label8->text(), "ATmega32");
    ASSERT_TRUE(pumpUntil([&] { return hasLine("Application Code Runing!!!"); }));

    window.EepromProgram->click();
    window.LockBitProgram->click();
    window.LockBits->ItemButton(window.LockBits->ApplicationRadioGroup, 1)->click();  // Mode 2: 0xFB
    window.ResetButton->click();
    EXPECT_EQ(messageLines().size(), 0u) << "Reset empties the message list";

    ASSERT_TRUE(target.waitFor("END SUMMARY 2"));
    ASSERT_TRUE(target.waitForExit());
    EXPECT_EQ(target.exitCode(), 0);
    const std::string second = target.summary(2);
    EXPECT_NE(second.find("end: complete"), std::string::npos) << second;
    EXPECT_NE(second.find("refusals: 0"), std::string::npos) << second;
    EXPECT_NE(second.find("unexpected bytes: 0"), std::string::npos) << second;
    EXPECT_NE(second.find("lock byte: 0xFB"), std::string::npos) << second;

    pumpUntil([&] { return hasLine("Application Code Runing!!!"); });
    const auto lines = messageLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Auto BaudRate PING!!!");
    EXPECT_TRUE(hasLine("EEPROM Program Done in : "));
    EXPECT_TRUE(hasLine("Flash verified, CRC 0x"));
    EXPECT_TRUE(hasLine("EEPROM verified, CRC 0x"));
    EXPECT_TRUE(hasLine("Sending LockBits......0xFB"));

    EXPECT_EQ(readFile(flashOut), decodedImage({flashHex}, 32 * 1024, dir));
    EXPECT_EQ(readFile(eepromOut), decodedImage({eepromHex}, 1024, dir));
    EXPECT_TRUE(dialogs.shown.empty());
}

// A part that does not hold what it was sent: shown as a failed transfer, in red, with the
// target's CRC first.
TEST_F(WindowAndTarget, AFlashThatDoesNotHoldWhatWasSentIsShownInRed) {
    const std::string flashHex = examples + "/atmega32_data.hex";
    TargetProgram target(link(),
                         {"--device", "ATmega32", "--flash", "--conversations", "1", "--corrupt-flash", "0x20"});
    writeSettings(settingsFor(flashHex, ""));
    TDizoMain& window = start();
    ASSERT_TRUE(target.waitForExit());
    ASSERT_TRUE(pumpUntil([&] { return hasLine("Application Code Runing!!!"); }));
    const std::string summary = target.summary(1);
    const auto at = summary.find("flash proof: given ");
    ASSERT_NE(at, std::string::npos) << summary;
    const std::string given = summary.substr(at + 19, 6);
    EXPECT_TRUE(hasLine("verify failed: Flash CRC " + given + " expected 0x"))
        << ::testing::PrintToString(messageLines());
    EXPECT_EQ(window.Status->text().toStdString().rfind("verify failed: Flash CRC " + given + " expected 0x", 0), 0u)
        << window.Status->text().toStdString();
    EXPECT_EQ(window.Status->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_FALSE(hasLine("Flash verified"));
}

TEST_F(WindowAndTarget, PulledLineIsReportedOnceAndThePortCanBeChosenAgain) {
    const std::string flashHex = examples + "/atmega128_table.hex";
    writeSettings(settingsFor(flashHex, ""));
    {
        TargetProgram target(link(), {"--device", "ATmega128", "--flash", "--drop-after-records", "5"});
        start();
        ASSERT_TRUE(target.waitForExit());
        EXPECT_EQ(target.exitCode(), 3);
    }
    TDizoMain& window = *this->window;
    ASSERT_TRUE(pumpUntil([&] { return !window.Port().PortOpen(); }));
    pumpFor(100ms);
    const auto lines = messageLines();
    const auto lost = std::count_if(lines.begin(), lines.end(), [](const auto& l) {
        return l.rfind("Port ", 0) == 0 && l.find("lost") != std::string::npos;
    });
    EXPECT_EQ(lost, 1) << ::testing::PrintToString(lines);
    EXPECT_TRUE(dialogs.shown.empty()) << "no box holds the operator up";

    // A new target on the same port: choosing the port again connects and programs it.
    const auto flashOut = dir.path() / "flash.bin";
    TargetProgram target(
        link(), {"--device", "ATmega128", "--flash", "--conversations", "1", "--flash-out", flashOut.string()});
    window.SerialPortComboBoxChange();
    EXPECT_TRUE(window.Port().PortOpen());
    ASSERT_TRUE(target.waitForExit(30s));
    EXPECT_NE(target.summary(1).find("end: complete"), std::string::npos) << target.summary(1);
    EXPECT_EQ(readFile(flashOut), decodedImage({flashHex}, 128 * 1024, dir));
}

// The operator starts the window before the target: its port shows in the list as soon
// as the target has made it, is chosen and programmed, and is reported once when the
// target goes away with it.
TEST_F(WindowAndTarget, ATargetStartedAfterTheWindowShowsInThePortList) {
    const std::string flashHex = examples + "/atmega32_data.hex";
    writeSettings(settingsFor(flashHex, ""));
    TDizoMain& window = start();
    ASSERT_FALSE(window.Port().PortOpen());
    EXPECT_EQ(window.SerialPortComboBox->count(), 0);
    dialogs.shown.clear();

    const auto flashOut = dir.path() / "flash.bin";
    TargetProgram target(link(),
                         {"--device", "ATmega32", "--flash", "--conversations", "1", "--flash-out", flashOut.string()});
    ASSERT_TRUE(pumpUntil([&] { return window.SerialPortComboBox->count() == 1; },
                          std::chrono::milliseconds(TDizoMain::PortListRefreshMs * 3)));
    EXPECT_EQ(window.SerialPortComboBox->itemText(0).toStdString(), link().string());
    EXPECT_EQ(window.SerialPortComboBox->currentIndex(), -1) << "listed, not chosen";

    // As the operator does it: the port from the list, then the file.
    window.SerialPortComboBox->setCurrentIndex(0);
    window.SerialPortComboBoxChange();
    ASSERT_TRUE(window.Port().PortOpen());
    dialogs.answers.push_back({QString::fromStdString(flashHex)});
    window.FlashFileOpenButton->click();
    ASSERT_TRUE(target.waitForExit(30s));
    EXPECT_NE(target.summary(1).find("end: complete"), std::string::npos) << target.summary(1);
    EXPECT_EQ(readFile(flashOut), decodedImage({flashHex}, 32 * 1024, dir));

    ASSERT_TRUE(pumpUntil([&] { return !window.Port().PortOpen(); }));
    pumpFor(std::chrono::milliseconds(TDizoMain::PortListRefreshMs * 2));
    EXPECT_EQ(window.SerialPortComboBox->currentText().toStdString(), link().string()) << "still the operator's choice";
    const auto lines = messageLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("Port ", 0) == 0; }), 1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace corvexia::testing
