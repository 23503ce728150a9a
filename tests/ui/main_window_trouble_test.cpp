// The window when things go wrong on the line or in a pass: a target that stops reading,
// a failure thrown while the target is answered, and file names that are no valid text.
#include <algorithm>
#include <new>

#include <QCheckBox>
#include <QLineEdit>

#include "support/hex_image.h"
#include "ui/Ulockbits/lock_bits_dialog.h"
#include "ui/Umain/gauge_widget.h"
#include "ui/ui_support.h"

namespace corvexia::testing {
namespace {

TEST_F(WindowTest, ATargetThatStopsReadingIsReportedOnceAsALostPort) {
    writeSettings(settingsWithPty("[File]\nFlash Dir=" + dir.write("big.hex", countingPagesHex(120)) + "\n"));
    TDizoMain& w = start();
    ASSERT_TRUE(w.Port().PortOpen());
    // The request and an acknowledgement for every page; the records are never read, so
    // the terminal's buffer fills and a write can't finish.
    std::vector<std::uint8_t> run{0x28, 0x3F};
    run.insert(run.end(), 140, 0x7E);
    pty.write(run);
    const std::string lost = "Port " + pty.name() + " lost: " + std::strerror(ETIMEDOUT);
    ASSERT_TRUE(pumpUntil([&] { return !w.Port().PortOpen(); }, 30s));
    pumpFor(100ms);
    const auto lines = messageLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lost), 1) << "told once";
    EXPECT_FALSE(w.Core().ReadEnabled());
    EXPECT_TRUE(dialogs.shown.empty());
}

// The line goes away in the middle of a Flash transfer: the status line shows the loss in
// red, not progress, the gauge stays where the transfer stopped, and the next board on the
// port opened again starts clean.
TEST_F(WindowTest, ALineLostInATransferShowsTheLossAndTheNextBoardStartsClean) {
    writeSettings(settingsWithPty("[File]\nFlash Dir=" + dir.write("big.hex", countingPagesHex(8)) + "\n"));
    TDizoMain& w = start();
    ASSERT_TRUE(w.Port().PortOpen());
    pty.write({0x28, 0x3F, 0x7E, 0x7E});
    ASSERT_EQ(pty.read(3 * 259).size(), 3u * 259);
    ASSERT_EQ(w.Status->text(), "Programming...... Please wait.");
    pty.closeMaster();
    ASSERT_TRUE(pumpUntil([&] { return !w.Port().PortOpen(); }));
    const QString lost = w.Status->text();
    EXPECT_TRUE(lost.startsWith("Port " + QString::fromStdString(pty.name()) + " lost: ")) << lost.toStdString();
    EXPECT_EQ(w.Status->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_EQ(messageLines().back(), lost.toStdString());
    EXPECT_TRUE(w.Progress->Model().ShowText()) << "the gauge shows where the transfer stopped";
    EXPECT_EQ(w.Progress->Model().Progress(), 3);
    EXPECT_FALSE(w.Core().Transfer().Active());

    // The target comes back on a new line: its acknowledgement moves no old transfer on,
    // and its own transfer starts from its first page.
    Pty next;
    w.Port().Reconnect({next.name(), 115200});
    ASSERT_TRUE(w.Port().PortOpen());
    next.write({0x7E});
    EXPECT_TRUE(next.readAll(100ms).empty());
    next.write({0x28, 0x3F});
    const auto first = next.read(259);
    ASSERT_EQ(first.size(), 259u);
    EXPECT_EQ(first[1], 0x00) << "page 0";
    EXPECT_EQ(w.Status->text(), "Programming...... Please wait.");
    EXPECT_EQ(w.Progress->Model().Progress(), 1);
}

// A transfer that no longer moves on is shown as stalled, with why, once the window's bound
// has passed: a target that sends bytes which advance nothing (a line held low), or none.
// The window goes on answering, and a transfer that moves on again shows its progress.
TEST_F(WindowTest, AStalledTransferIsShownInRedAndTheWindowGoesOnAnswering) {
    writeSettings(settingsWithPty("[File]\nFlash Dir=" + dir.write("big.hex", countingPagesHex(4)) + "\n"));
    TDizoMain& w = start();
    ASSERT_TRUE(w.Port().PortOpen());
    pty.write({0x28, 0x3F});
    ASSERT_EQ(pty.read(259).size(), 259u);
    const auto flooding = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - flooding < TDizoMain::TransferStallLimit + 500ms) {
        pty.write(std::vector<std::uint8_t>(8, 0x00));
        pumpFor(20ms);
    }
    pumpUntil([&] { return pty.readAll(10ms).empty(); }, 2s);  // the echoes of the flood
    const std::string stalled = w.Status->text().toStdString();
    EXPECT_EQ(stalled.rfind("the target sent ", 0), 0u) << stalled;
    EXPECT_NE(stalled.find(" bytes in 2 s without asking for the next record (a line held low, or a board at another "
                           "speed?)"),
              std::string::npos)
        << stalled;
    EXPECT_EQ(w.Status->palette().color(QPalette::Text), QColor(Qt::red));

    pty.write({0x7E});
    EXPECT_EQ(pty.read(259).size(), 259u) << "the window goes on answering";
    pumpFor(50ms);
    EXPECT_EQ(w.Status->text(), "Programming...... Please wait.");

    // Then silence.
    ASSERT_TRUE(pumpUntil([&] { return w.Status->text().startsWith("the target was silent for 2 s"); }, 5s))
        << w.Status->text().toStdString();
}

// The operator's lock-bits choice, but running out of memory the first time it is asked
// for, as a failing allocation inside the target's request would.
class FailingOnce final : public LockBitsSelection {
public:
    explicit FailingOnce(LockBitsSelection& to) : to_(to) {}
    int ApplicationItem() const override {
        if (!failed_) {
            failed_ = true;
            throw std::bad_alloc();
        }
        return to_.ApplicationItem();
    }
    int BootLoaderItem() const override { return to_.BootLoaderItem(); }

private:
    LockBitsSelection& to_;
    mutable bool failed_ = false;
};

TEST_F(WindowTest, AFailureWhileTheTargetIsAnsweredIsShownAndTheNextTargetIsAnswered) {
    writeSettings(settingsWithPty());
    TDizoMain& w = start();
    dialogs.shown.clear();
    w.LockBitProgram->click();
    FailingOnce failing(*w.LockBits);
    w.Core().SetLockBitsSelection(failing);

    pty.write({0x26});
    ASSERT_TRUE(pumpUntil([&] { return !dialogs.shown.empty(); }));
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownBox>{{ShownBox::Error, "Answering the target failed: std::bad_alloc", ""}}));
    pty.write({0x55});
    EXPECT_EQ(pty.read(1), std::vector<std::uint8_t>{0x55});
    // The next request is answered: the lock byte of the untouched dialog.
    pty.write({0x26});
    EXPECT_EQ(pty.read(2), (std::vector<std::uint8_t>{0xFF, 0x00}));
    EXPECT_EQ(messageLines().back(), "Sending LockBits......0xFF");
    EXPECT_TRUE(w.Port().PortOpen());
    EXPECT_EQ(dialogs.shown.size(), 1u);
    w.Core().SetLockBitsSelection(*w.LockBits);
    finish();
}

// A name in Latin-1 where the system's file names are UTF-8: found, read, and written back
// byte for byte.
TEST_F(WindowTest, AFileNameThatIsNoValidTextKeepsItsBytes) {
    const std::string flash = dir.write("caf\xE9.hex", readFile(testData("flash_lf.hex")));
    const std::string eeprom = (dir.path() / "\xE9t\xE9.hex").string();
    writeSettings(settingsWithPty("[File]\nFlash Dir=" + flash + "\nEEprom Dir=" + eeprom + "\n"));
    TDizoMain& w = start();
    EXPECT_EQ(messageLines(), (std::vector<std::string>{"Open Flash Hex File", "Flash Hex File OK 256 Bytes"}));
    EXPECT_EQ(w.FileName(FileBox::Flash), flash);
    finish();
    const std::string settings = settingsText();
    EXPECT_NE(settings.find("\nFlash Dir=" + flash + "\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\nEEprom Dir=" + eeprom + "\n"), std::string::npos) << settings;
}

// The system asks the program to end while the first of two start-up boxes is open (a
// port that was free when listed and taken when opened: "Error Opening", then "Port
// already in use!"). The request closes that box; the second must not open, or it would
// wait for an operator who is not there.
class RequestingTheEndInABox final : public OperatorDialogs {
public:
    explicit RequestingTheEndInABox(RecordingDialogs& shown) : shown_(shown) {}
    EndingAwareDialogs* ending = nullptr;

    void ShowCaptionedMessage(QWidget* parent, const QString& text, const QString& caption) override {
        shown_.ShowCaptionedMessage(parent, text, caption);
        ending->SetEnding();
    }
    void ShowErrorDialog(QWidget* parent, const QString& text) override {
        shown_.ShowErrorDialog(parent, text);
        ending->SetEnding();
    }
    void ShowPlainMessage(QWidget* parent, const QString& text) override {
        shown_.ShowPlainMessage(parent, text);
        ending->SetEnding();
    }
    void ShowError(QWidget* parent, const QString& text) override {
        shown_.ShowError(parent, text);
        ending->SetEnding();
    }
    QStringList ChooseHexFiles(QWidget* parent) override { return shown_.ChooseHexFiles(parent); }
    QString ChooseTextFileToSave(QWidget* parent) override { return shown_.ChooseTextFileToSave(parent); }

private:
    RecordingDialogs& shown_;
};

TEST_F(WindowTest, AnEndRequestedInTheFirstStartUpBoxOpensNoSecond) {
    writeSettings(settingsWithPty());
    RequestingTheEndInABox requestInABox(dialogs);
    EndingAwareDialogs ending(requestInABox);
    requestInABox.ending = &ending;
    auto startWith = environment();
    startWith.dialogs = &ending;
    const auto systemOpen = startWith.portBackend->openSerialPort;
    startWith.portBackend->openSerialPort = [systemOpen](const std::string& name, OpenPurpose purpose) {
        return purpose == OpenPurpose::Use ? PortOpenResult{nullptr, EBUSY, 0} : systemOpen(name, purpose);
    };
    ::testing::internal::CaptureStderr();
    window = std::make_unique<TDizoMain>(std::move(startWith));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, ShownBox::ErrorDialog);
    EXPECT_EQ(dialogs.shown[0].text.rfind("Error Opening " + pty.name(), 0), 0u) << dialogs.shown[0].text;
    EXPECT_EQ(printed, "corvexia: Port already in use!\n");
}

}  // namespace
}  // namespace corvexia::testing
