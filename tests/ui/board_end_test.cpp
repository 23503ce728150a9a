// What the operator is told of a board's end while looking at another window, and the
// keys that press the window's buttons.
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "tests/ui/ui_support.h"
#include "ui/Umain/board_outcome.h"

namespace corvexia::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BoardOutcomeTest, ABoardEndsWhenItsApplicationStartsOrItsLineGoes) {
    namespace c = conversation;
    const c::NotProgrammed noFile{ConversationMemory::Flash, c::NoFlashFileRead{}};
    const c::NotProgrammed noEeprom{ConversationMemory::Eeprom,
                                    HexFileOutcome{HexFileKind::Eeprom, HexFileStatus::NoFile, "e.hex"}};
    struct Case {
        const char* name;
        std::vector<ConversationEvent> events;
        std::optional<BoardEnd> end;
    };
    const Case cases[] = {
        {"Flash sent",
         {c::TransferStarted{ConversationMemory::Flash, 1}, c::TransferEnded{ConversationMemory::Flash, 1},
          c::ApplicationRunning{}},
         BoardEnd{true, ""}},
        {"only the lock bits", {c::LockBitsSent{0xFC}, c::ApplicationRunning{}}, BoardEnd{true, ""}},
        {"no image, then the EEPROM",
         {noFile, c::TransferStarted{ConversationMemory::Eeprom, 1}, noEeprom, c::ApplicationRunning{}},
         BoardEnd{false, NotProgrammedStatus(noFile)}},
        {"a Flash that does not hold what was sent",
         {c::TransferStarted{ConversationMemory::Flash, 1}, c::TransferEnded{ConversationMemory::Flash, 1},
          c::VerifyFailed{ConversationMemory::Flash, 0x3C8F, 0x3C8E}, c::ApplicationRunning{}},
         BoardEnd{false, "verify failed: Flash CRC 0x3C8F expected 0x3C8E"}},
        {"an application that starts with no request before", {c::ApplicationRunning{}}, std::nullopt},
        {"a transfer not yet ended",
         {c::TransferStarted{ConversationMemory::Flash, 2}, c::RecordSent{ConversationMemory::Flash, 0, 2}},
         std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BoardOutcome outcome;
        std::optional<BoardEnd> end;
        for (const ConversationEvent& event : test.events)
            if (auto ended = outcome.Note(event)) end = ended;
        EXPECT_EQ(end, test.end);
        // After an end, the next board starts afresh.
        if (test.end) {
            EXPECT_EQ(outcome.Note(c::ApplicationRunning{}), std::nullopt);
        }
    }
    BoardOutcome outcome;
    EXPECT_EQ(outcome.PortLost("Port /dev/ttyUSB0 lost: gone"), std::nullopt) << "no board under way";
    outcome.Note(c::TransferStarted{ConversationMemory::Flash, 1});
    EXPECT_EQ(outcome.PortLost("Port /dev/ttyUSB0 lost: gone"), (BoardEnd{false, "Port /dev/ttyUSB0 lost: gone"}));
}

class BoardEndTest : public WindowTest {
protected:
    TDizoMain& startRecordingNotes(const std::string& flashFile) {
        writeSettings(settingsWithPty(flashFile.empty() ? "" : "[File]\nFlash Dir=" + flashFile + "\n"));
        TDizoMain::Environment recorded = environment();
        recorded.notify = [this](const QString& summary, const QString& body) {
            notes.push_back(summary.toStdString() + ": " + body.toStdString());
        };
        window = std::make_unique<TDizoMain>(std::move(recorded));
        return *window;
    }

    // A Flash board: the request, an acknowledgement for the one page, the application.
    void programOnePage() {
        pty.write({0x28, 0x3F});
        ASSERT_EQ(pty.read(259).size(), 259u);
        pty.write({0x7E});
        ASSERT_EQ(pty.read(2), (Bytes{0xFF, 0xFF}));
        pty.write({0x40});
        pumpFor(std::chrono::milliseconds(100));
    }

    std::vector<std::string> notes;
};

TEST_F(BoardEndTest, ABoardThatEndsWhileTheWindowIsNotActiveIsToldOnTheDesktop) {
    TDizoMain& w = startRecordingNotes(testData("flash_lf.hex"));
    ASSERT_FALSE(w.isActiveWindow());
    programOnePage();
    EXPECT_EQ(notes, (std::vector<std::string>{"Board programmed: The board on " + pty.name() + " is programmed."}));
    finish();

    notes.clear();
    startRecordingNotes("");
    pty.write({0x28, 0x3F});
    EXPECT_EQ(pty.read(2), (Bytes{0xFF, 0xFF}));
    pty.write({0x40});
    ASSERT_TRUE(pumpUntil([&] { return !notes.empty(); }));
    EXPECT_EQ(notes,
              (std::vector<std::string>{"Board failed: The board on " + pty.name() +
                                        " failed: Flash not programmed, no image: No File...... Open file first!"}));
}

TEST_F(BoardEndTest, NothingIsToldWhileTheOperatorLooksAtTheWindow) {
    TDizoMain& w = startRecordingNotes(testData("flash_lf.hex"));
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    programOnePage();
    EXPECT_TRUE(notes.empty());
}

// The keys press the buttons, whose captions stay the design's.
TEST_F(WindowTest, ShortcutsPressTheButtons) {
    TDizoMain& w = start();
    w.show();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QPushButton* button;
        const char* caption;
        bool opensABox;
    };
    const Case cases[] = {
        {Qt::Key_O, Qt::ControlModifier, w.FlashFileOpenButton, "Open", false},
        {Qt::Key_E, Qt::ControlModifier, w.EepromFileOpenButton, "Open", false},
        {Qt::Key_R, Qt::ControlModifier, w.ResetButton, "Reset", false},
        {Qt::Key_L, Qt::ControlModifier, w.LockBitButton, "LockBit", true},
        {Qt::Key_F1, Qt::NoModifier, w.AboutButton, "About", true},
        {Qt::Key_Q, Qt::ControlModifier, w.ExitButton, "Exit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        int clicks = 0;
        const auto counted = QObject::connect(c.button, &QPushButton::clicked, [&] { ++clicks; });
        if (c.opensABox) whenModalOpens([](QWidget* modal) { modal->close(); });
        // A box that has just closed may leave no window active.
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, c.key, c.modifiers);
        pumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(c.button->text().toStdString(), c.caption);
        QObject::disconnect(counted);
    }
    EXPECT_EQ(dialogs.fileDialogsShown, 2);
    EXPECT_FALSE(w.isVisible()) << "Ctrl+Q closed the window";
}

}  // namespace
}  // namespace corvexia::testing
