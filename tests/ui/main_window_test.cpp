/*
 * Drives the real main window through its widgets, with a pseudo terminal standing for the
 * target's serial line and scripted dialogs standing for the operator. The usual path is to write
 * a settings file, start the window, click or send bytes, then compare the message list, the
 * status line, the programming core and the bytes that come back. The fixture's settings text,
 * dialog answers and port list are read by the window, so a test sets them before the step that
 * uses them. Ending the window writes the settings file, which the tests read back as text. Waits
 * that depend on timers or file watching pump the event loop, since nothing queued there runs
 * otherwise.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "ui/Umain/flash_file_watch.h"
#include "ui/Umain/gauge_widget.h"
#include "ui_support.h"

namespace corvexia::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Turns expected text into the byte vector that the pseudo terminal's reads are compared with. It
// copies exactly the characters of the string, without a terminating zero, so an empty text gives
// an empty vector and "RST" gives three bytes.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// ---- Start-up -------------------------------------------------------------------------

TEST_F(WindowTest, StartsWithoutASettingsFile) {
    TDizoMain& w = start();

    EXPECT_EQ(w.windowTitle(), "Corvexia V1.02");
    EXPECT_EQ(w.BaudRateComboBox->currentIndex(), 4);
    EXPECT_EQ(w.BaudRateComboBox->currentText(), "115200bps");
    EXPECT_EQ(w.Port().Settings().baudRate, 115200);
    EXPECT_TRUE(w.FlashFileLists->text().isEmpty());
    EXPECT_TRUE(w.EepromFileLists->text().isEmpty());
    EXPECT_TRUE(w.FlashProgram->isChecked());
    EXPECT_FALSE(w.EepromProgram->isChecked());
    EXPECT_FALSE(w.LockBitProgram->isChecked());
    EXPECT_TRUE(w.TargetBoard1->isChecked());
    EXPECT_TRUE(w.Core().FlashEnabled());
    EXPECT_FALSE(w.Core().EepromEnabled());
    EXPECT_FALSE(w.Core().LockBitsEnabled());
    EXPECT_EQ(w.TargetBoard, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(w.Core().ResetString(), "RESET");

    // Centred on the screen with the window's outer size, rounded toward zero.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // 715 by 700 is the size with frame and title bar; the client area checked further down is 697
    // by 673. Integer division drops the half pixel: a screen 1920 wide gives (1920 - 715) / 2 =
    // 602, not 602.5. On a screen less than 700 high the result is negative and the title bar
    // starts above the edge.
    EXPECT_EQ(w.y(), (screen.height() - 700) / 2);
    EXPECT_EQ(w.x(), (screen.width() - 715) / 2);

    // No port listed and none saved: the operator is told, the port stays closed, and
    // the Flash file is neither checked nor read.
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownBox>{{ShownBox::Captioned, "No fine port...... Please check port!", "Corvexia"}}));
    EXPECT_FALSE(w.Port().PortOpen());
    EXPECT_TRUE(messageLines().empty());
    EXPECT_TRUE(w.Status->text().isEmpty());
}

TEST_F(WindowTest, StartsFromTheSettingsFileOnAPseudoTerminal) {
    // The saved index and the saved speed disagree on purpose: entry 2 is 38400bps while the speed
    // line says 9600. With equal values the test could not tell which of the two the window goes
    // by.
    writeSettings("[Form]\nTop=34\nLeft=154\n" + settingsWithPty("BaudRate ItemIndex=2\nBaudRate=9600\n") +
                  "[File]\nFlash Dir=" + testData("flash_lf.hex") + "\nEEprom Dir=/fw/eeprom.hex\n" +
                  "[Protocol]\nReset=BOOT!\n");
    TDizoMain& w = start();

    EXPECT_EQ(w.pos(), QPoint(154, 34));
    EXPECT_EQ(w.windowTitle(), "Corvexia V1.02");
    // The speed comes from the selected entry, not from the saved speed.
    EXPECT_EQ(w.BaudRateComboBox->currentText(), "38400bps");
    EXPECT_EQ(w.Port().Settings().baudRate, 38400);
    const termios line = pty.settings();
    // Read from the terminal itself, so this shows that the speed reached the line and was not
    // merely stored in the port object. B38400 is the termios constant for that speed and need not
    // equal the number 38400, hence the separate check of the plain number above.
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B38400));
    EXPECT_TRUE(w.Port().PortOpen());
    EXPECT_EQ(w.SerialPortComboBox->currentText().toStdString(), pty.name());
    EXPECT_EQ(w.FlashFileLists->text().toStdString(), testData("flash_lf.hex"));
    EXPECT_EQ(w.EepromFileLists->text(), "/fw/eeprom.hex");
    EXPECT_EQ(w.Core().ResetString(), "BOOT!");
    EXPECT_TRUE(dialogs.shown.empty());
    // On an open port the Flash file is read at once.
    EXPECT_EQ(messageLines(), (std::vector<std::string>{"Open Flash Hex File", "Flash Hex File OK 256 Bytes"}));
    EXPECT_EQ(w.Status->text(), "Ready, Waiting for target");
    EXPECT_EQ(w.Core().Flash().ActivePageCount(), 1u);
    // The gauge counts pages, not bytes: the 256 bytes of this file are one page, so its maximum
    // is 1. The two-page file of the rebuild tests gives 2.
    EXPECT_EQ(w.Progress->Model().MaxValue(), 1);
}

TEST_F(WindowTest, FlashFileIsNotReadWhenThePortDoesNotOpen) {
    // A name inside the test's own folder, where nothing creates it, so the open fails whatever
    // ports the machine has. Two boxes are expected in this order: the error that names the port,
    // then the general one with the caption.
    const std::string missingPort = (dir.path() / "ttyGone").string();
    writeSettings("[Comm]\nPort=" + missingPort + "\n[File]\nFlash Dir=" + testData("flash_lf.hex") + "\n");
    TDizoMain& w = start();

    EXPECT_EQ(dialogs.shown, (std::vector<ShownBox>{{ShownBox::ErrorDialog, "Error Opening " + missingPort, ""},
                                                    {ShownBox::Captioned, "Port already in use!", "Corvexia"}}));
    EXPECT_FALSE(w.Port().PortOpen());
    EXPECT_TRUE(messageLines().empty());
    EXPECT_TRUE(w.Status->text().isEmpty());
    EXPECT_EQ(w.Core().Flash().ActivePageCount(), 0u);
}

TEST_F(WindowTest, WindowHasTheFixedClientAreaAndNoMaximizeButton) {
    TDizoMain& w = start();
    // Equal minimum and maximum sizes are what keeps the window from being resized. Both have to
    // be changed together if the layout grows, along with the centring numbers of the start-up
    // test, which are for the outer size.
    EXPECT_EQ(w.minimumSize(), QSize(697, 673));
    EXPECT_EQ(w.maximumSize(), QSize(697, 673));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(WindowTest, EveryControlOfTheFormIsThereUnderItsName) {
    TDizoMain& w = start();
    const std::pair<const char*, QWidget*> controls[] = {
        {"GroupBox1", w.GroupBox1},
        {"ResetButton", w.ResetButton},
        {"FlashFileOpenButton", w.FlashFileOpenButton},
        {"GroupBox3", w.GroupBox3},
        {"SerialPortComboBox", w.SerialPortComboBox},
        {"BaudRateComboBox", w.BaudRateComboBox},
        {"Label1", w.Label1},
        {"Label2", w.Label2},
        {"GroupBox4", w.GroupBox4},
        {"Label3", w.Label3},
        {"Label4", w.Label4},
        {"Label5", w.Label5},
        {"Label6", w.Label6},
        {"Label7", w.Label7},
        {"Label8", w.Label8},
        {"Label9", w.Label9},
        {"Label10", w.Label10},
        {"GroupBox9", w.GroupBox9},
        {"GroupBox7", w.GroupBox7},
        {"LockBitButton", w.LockBitButton},
        {"AboutButton", w.AboutButton},
        {"ExitButton", w.ExitButton},
        {"FlashFileLists", w.FlashFileLists},
        {"GroupBox8", w.GroupBox8},
        {"Progress", w.Progress},
        {"Status", w.Status},
        {"Message", w.Message},
        {"GroupBox2", w.GroupBox2},
        {"EepromFileOpenButton", w.EepromFileOpenButton},
        {"EepromFileLists", w.EepromFileLists},
        {"GroupBox5", w.GroupBox5},
        {"Label11", w.Label11},
        {"Label12", w.Label12},
        {"GroupBox6", w.GroupBox6},
        {"TargetBoard1", w.TargetBoard1},
        {"TargetBoard2", w.TargetBoard2},
        {"StatusBar1", w.StatusBar1},
        {"FlashProgram", w.FlashProgram},
        {"EepromProgram", w.EepromProgram},
        {"LockBitProgram", w.LockBitProgram},
    };
    // The null check is an assertion that ends the test, because the next line already uses the
    // pointer. The search by name goes through the whole widget tree, so it also fails for a
    // control that has the right name but was never given a parent inside the window, or whose
    // name is found first on another widget.
    for (const auto& [name, control] : controls) {
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(control->objectName(), name);
        EXPECT_EQ(w.findChild<QWidget*>(name), control) << name;
    }
    // Places of the layout, in client pixels.
    EXPECT_EQ(w.GroupBox1->geometry(), QRect(11, 12, 676, 52));
    EXPECT_EQ(w.GroupBox9->geometry(), QRect(423, 145, 265, 488));
    EXPECT_EQ(w.ExitButton->geometry(), QRect(322, 593, 85, 40));
    EXPECT_EQ(w.StatusBar1->geometry(), QRect(0, 647, 697, 26));
    EXPECT_EQ(w.Label10->geometry().left(), 100);
    EXPECT_EQ(w.Label9->geometry().top() - w.Label8->geometry().top(), 30);
}

// ---- Settings at the end --------------------------------------------------------------

TEST_F(WindowTest, WritesTheNineKeysInANewFile) {
    writer = nullptr;
    TDizoMain& w = start();
    // The place is taken when the window ends, so it is moved after the start. The call has x
    // first and the file has Top first: move(20, 30) becomes Top=30 and Left=20.
    w.move(20, 30);
    finish();
    // Keys without a value are written too, with nothing after the equals sign. The reset text and
    // the speed were never set here, so their defaults are what gets saved: RESET, entry 4 and
    // 115200.
    EXPECT_EQ(settingsText(),
              "[Form]\nTop=30\nLeft=20\nCaption=Corvexia V1.02\n"
              "[Comm]\nPort=\nBaudRate ItemIndex=4\nBaudRate=115200\n"
              "[File]\nFlash Dir=\nEEprom Dir=\n"
              "[Protocol]\nReset=RESET\n");
}

TEST_F(WindowTest, SettingsRoundTripKeepsForeignLines) {
    // Each odd line checks one rule of the rewrite. Comments, the blank line and the unknown key
    // Colour stay where they are; the Reset key under Foreign must not be mistaken for the one
    // under Protocol; and the speed of 1 is replaced by 19200, the speed of entry 1.
    const std::string before = "; kept as it is\n[Form]\nTop=34\nLeft=154\nCaption=Old caption\nColour=Blue\n\n" +
                               settingsWithPty("BaudRate ItemIndex=1\nBaudRate=1\n; speed note\n") +
                               "[Foreign]\nReset=not ours\n[File]\nFlash Dir=\nEEprom Dir=\n" + "[Protocol]\nReset=\n";
    writeSettings(before);
    TDizoMain& w = start();
    EXPECT_EQ(w.Core().ResetString(), "") << "an empty value is the empty text, not the default";
    // One element of this list answers one file dialog, and it has to be queued before the click
    // because the dialog returns within it. An empty queue acts as a cancelled dialog.
    dialogs.answers.push_back({QString::fromStdString(testData("flash_lf.hex"))});
    w.FlashFileOpenButton->click();
    finish();

    EXPECT_EQ(settingsText(),
              "; kept as it is\n[Form]\nTop=34\nLeft=154\nCaption=Corvexia V1.02\nColour=Blue\n\n"
              "[Comm]\nPort=" +
                  pty.name() + "\nBaudRate ItemIndex=1\nBaudRate=19200\n; speed note\n" +
                  "[Foreign]\nReset=not ours\n[File]\nFlash Dir=" + testData("flash_lf.hex") +
                  "\nEEprom Dir=\n[Protocol]\nReset=\n");
}

// One setting line and what it must lead to. The speed is expected twice, on the open port and in
// the file written at the end, so an index that is out of range is also replaced in the saved
// settings.
struct SpeedCase {
    const char* line;  // the "BaudRate ItemIndex" line, or "" for none
    int index;
    std::int32_t speed;
};

// Joins the window fixture with the parameter interface, so that each case gets its own window,
// folder and pseudo terminal.
class SpeedIndexTest : public WindowTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedIndexTest, SelectsAnEntryOfTheSpeedBoxAndWritesItBack) {
    writeSettings(settingsWithPty(GetParam().line));
    TDizoMain& w = start();
    EXPECT_EQ(w.BaudRateComboBox->currentIndex(), GetParam().index);
    EXPECT_EQ(w.Port().Settings().baudRate, GetParam().speed);
    EXPECT_TRUE(w.Port().PortOpen());
    finish();
    // The file is parsed again after the window has ended. The default of -100 is a value no case
    // expects, so a key that is absent or unreadable fails the comparison instead of passing as a
    // real index such as -1 or 4.
    const IniFile saved(settingsPath().string());
    EXPECT_EQ(saved.ReadInteger("Comm", "BaudRate ItemIndex", -100), GetParam().index);
    EXPECT_EQ(saved.ReadInteger("Comm", "BaudRate", -100), GetParam().speed);
}

// Valid indexes run from 0 to 9. The values just outside, -1 and 10, and the text that is no
// number all fall back to entry 4, the same as a missing key. The value $3 shows that a number
// with a leading dollar sign is read too, here as entry 3.
INSTANTIATE_TEST_SUITE_P(Cases, SpeedIndexTest,
                         ::testing::Values(SpeedCase{"BaudRate ItemIndex=0\n", 0, 9600},
                                           SpeedCase{"BaudRate ItemIndex=$3\n", 3, 57600}, SpeedCase{"", 4, 115200},
                                           // The fast speeds after the design's five.
                                           SpeedCase{"BaudRate ItemIndex=5\n", 5, 230400},
                                           SpeedCase{"BaudRate ItemIndex=6\n", 6, 250000},
                                           SpeedCase{"BaudRate ItemIndex=9\n", 9, 2000000},
                                           SpeedCase{"BaudRate ItemIndex=10\n", 4, 115200},
                                           SpeedCase{"BaudRate ItemIndex=-1\n", 4, 115200},
                                           SpeedCase{"BaudRate ItemIndex=fast\n", 4, 115200}));

TEST_F(WindowTest, UnwritableSettingsFileIsReportedWithItsPath) {
    // The folder of this path is never created, so the file cannot be. The environment is built by
    // hand because the settings path must be changed before the window is constructed.
    const std::string unwritable = (dir.path() / "missing-folder" / "corvexia.INI").string();
    TDizoMain::Environment env = environment();
    env.settingsFileName = unwritable;
    window = std::make_unique<TDizoMain>(std::move(env));
    // The start without any port has already shown its own message box. Clearing the list here
    // leaves just what the end of the window adds: one box, although nine keys were to be written.
    dialogs.shown.clear();
    finish();
    EXPECT_EQ(dialogs.shown, (std::vector<ShownBox>{{ShownBox::Error, "Unable to write to " + unwritable, ""}}));
}

TEST_F(WindowTest, WritingStopsAtTheFirstKeyThatFails) {
    int writes = 0;
    // Each key is a write of its own with the whole new content. Calls 1 to 3 go through and save
    // Top, Left and Caption; call 4, for Port, returns false before touching the file. The counter
    // is captured by reference and so has to outlive the window's end, where the calls happen.
    writer = [&writes](const std::string& path, const std::string& content) {
        return ++writes <= 3 && ReplaceFileContent(path, content);
    };
    start();
    dialogs.shown.clear();
    finish();
    EXPECT_EQ(writes, 4) << "no key after the failing one is tried";
    // Takes the text from Caption to the end of the file, so the comparison proves two things at
    // once: the third key was saved, and nothing follows it.
    EXPECT_EQ(settingsText().substr(settingsText().find("Caption")), "Caption=Corvexia V1.02\n");
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownBox>{{ShownBox::Error, "Unable to write to " + settingsPath().string(), ""}}));
}

// ---- Reset ----------------------------------------------------------------------------

struct ResetCase {
    // Used as the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores; a name with a space or a hyphen would be refused.
    const char* name;
    // The optional keeps two cases apart that a plain string would merge: no key at all gives the
    // default RESET, while a key with an empty value means that nothing is sent.
    std::optional<std::string> setting;  // the "Reset" value, or none for no key
    std::string sent;
};

class ResetTest : public WindowTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTest, SendsAtMostFiveCharactersAndClearsTheRun) {
    const ResetCase& c = GetParam();
    writeSettings(settingsWithPty(c.setting ? "[Protocol]\nReset=" + *c.setting + "\n" : ""));
    TDizoMain& w = start();
    ASSERT_TRUE(w.Port().PortOpen());
    // Leaves the traces of a run in the list, the status line and the gauge. Without them the
    // checks after the click would pass even if the button cleared nothing, since a fresh window
    // is already empty.
    w.AddMessage("Sending Page #3");
    w.SetStatus("Programming...... Please wait.", StatusColor::Default);
    w.SetGaugeMaxValue(10);
    w.SetGaugeShowText(true);
    w.SetGaugeProgress(4);

    w.ResetButton->click();

    const Bytes expected = bytesOf(c.sent);
    // Reads just as many bytes as expected, then listens for 100 ms more. The second read is what
    // proves the limit of five: for RESET123 the first read already matches RESET, and a trailing
    // 123 would show up only afterwards. In the empty case the whole check rests on that silence.
    EXPECT_EQ(pty.read(expected.size(), 2s), expected);
    EXPECT_TRUE(pty.readAll(100ms).empty()) << "nothing beyond the reset text";
    EXPECT_TRUE(messageLines().empty());
    EXPECT_EQ(w.Status->text(), "Ready, Waiting for target");
    EXPECT_FALSE(w.Progress->Model().ShowText());
    EXPECT_EQ(w.Progress->Model().Progress(), 0);
    EXPECT_FALSE(w.Core().Transfer().FlashActive());
    EXPECT_FALSE(w.Core().Transfer().EepromActive());
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetTest,
                         ::testing::Values(ResetCase{"NoKey", std::nullopt, "RESET"},
                                           ResetCase{"Empty", std::string(), ""},
                                           ResetCase{"ThreeCharacters", std::string("RST"), "RST"},
                                           ResetCase{"FiveCharacters", std::string("BOOT!"), "BOOT!"},
                                           ResetCase{"EightCharacters", std::string("RESET123"), "RESET"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ResetDuringAFlashTransferStopsIt) {
    writeSettings(settingsWithPty("[File]\nFlash Dir=" + testData("flash_lf.hex") + "\n"));
    TDizoMain& w = start();
    ASSERT_TRUE(w.Port().PortOpen());
    // The test plays the target here: these two bytes request the Flash image, and the answer of
    // 259 bytes is one page of 256 data bytes with three more. The page is left unacknowledged, so
    // the transfer is still active when the button is clicked.
    pty.write({0x28, 0x3F});
    EXPECT_EQ(pty.read(259).size(), 259u);
    ASSERT_TRUE(w.Core().Transfer().FlashActive());

    w.ResetButton->click();
    EXPECT_EQ(pty.read(5), bytesOf("RESET"));
    // The acknowledgement no longer moves the transfer on: no end marker goes out.
    pty.write({0x7E});
    // Without the reset, this byte would be answered by the end marker of two 0xFF bytes, because
    // the file has one page. The check waits 200 ms, as silence can only be shown by letting time
    // pass.
    EXPECT_TRUE(pty.readAll(200ms).empty());
    EXPECT_TRUE(messageLines().empty());
}

// ---- Check boxes, board, keys ---------------------------------------------------------

TEST_F(WindowTest, CheckBoxesDriveTheProgrammingFlags) {
    TDizoMain& w = start();
    const Programmer& core = w.Core();
    // Clicks toggle, so the expected flags follow from the start state, Flash on and the other two
    // off. The first round turns all three over and the second brings them back, which checks both
    // directions of each box.
    w.FlashProgram->click();
    w.EepromProgram->click();
    w.LockBitProgram->click();
    EXPECT_FALSE(core.FlashEnabled());
    EXPECT_TRUE(core.EepromEnabled());
    EXPECT_TRUE(core.LockBitsEnabled());
    w.EepromProgram->click();
    w.LockBitProgram->click();
    w.FlashProgram->click();
    EXPECT_TRUE(core.FlashEnabled());
    EXPECT_FALSE(core.EepromEnabled());
    EXPECT_FALSE(core.LockBitsEnabled());

    // The two radio buttons exclude each other. A click on one must clear the other's entry in the
    // array as well, or both boards would count as chosen.
    w.TargetBoard2->click();
    EXPECT_EQ(w.TargetBoard, (std::array<bool, 2>{false, true}));
    w.TargetBoard1->click();
    EXPECT_EQ(w.TargetBoard, (std::array<bool, 2>{true, false}));
}

// The board choice is the operator's note: the target gets the same answers either way.
TEST_F(WindowTest, BoardChoiceChangesNothingOnTheWire) {
    writeSettings(settingsWithPty("[File]\nFlash Dir=" + testData("flash_lf.hex") + "\n"));
    TDizoMain& w = start();
    ASSERT_TRUE(w.Port().PortOpen());
    // A whole session in one write. The answers add up to 1 + 259 + 2 + 2 + 1 = 265 bytes: one for
    // 0x55, the page, its end marker, the lock bits and a last single byte. The transfer runs to
    // its end, so the same bytes can be sent a second time on the same window.
    const Bytes conversation{0x55, 'E', 'S', 'c', 'n', '2', 0x28, 0x3F, 0x7E, 0x26, 0x5E, 0x40};
    const auto answers = [&] {
        pty.write(conversation);
        return pty.read(1 + 259 + 2 + 2 + 1);
    };
    const Bytes board1 = answers();
    w.TargetBoard2->click();
    const Bytes board2 = answers();
    // A read that runs out of time returns fewer bytes. Two equally short answers would compare as
    // equal, so the full length is asserted first.
    ASSERT_EQ(board1.size(), 265u);
    EXPECT_EQ(board1, board2);
}

TEST_F(WindowTest, LockBitsBoxDecidesWhatTheTargetGets) {
    writeSettings(settingsWithPty());
    TDizoMain& w = start();
    ASSERT_TRUE(w.Port().PortOpen());
    // The box is looked at when the request comes, not when the port opens: the same byte is sent
    // before and after the click, on the same open port, and only the second byte of the answer
    // changes.
    pty.write({0x26});
    EXPECT_EQ(pty.read(2), (Bytes{0xFF, 0xFF}));
    w.LockBitProgram->click();
    pty.write({0x26});
    EXPECT_EQ(pty.read(2), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(messageLines().back(), "Sending LockBits......0xFF");
}

TEST(ComboBoxKeyPress, TypedCharactersAreDiscarded) {
    for (char key : {'a', 'Z', '0', '\r', ' ', '\x7f'}) {
        // Returning the zero character means that the key is dropped. Both handlers are called on
        // the class, without a window, so this test needs neither the fixture nor a port; carriage
        // return, space and delete are covered along with the printable characters.
        EXPECT_EQ(TDizoMain::SerialPortComboBoxKeyPress(key), '\0');
        EXPECT_EQ(TDizoMain::BaudRateComboBoxKeyPress(key), '\0');
    }
}

TEST_F(WindowTest, TypingIntoTheComboBoxesChangesNothing) {
    writeSettings(settingsWithPty());
    TDizoMain& w = start();
    for (QComboBox* box : {w.SerialPortComboBox, w.BaudRateComboBox}) {
        const int before = box->currentIndex();
        // Without the key handlers "9" would pick "9600bps" from the speed box.
        for (const char* typed : {"9", "1", "/", "x"}) {
            // The event has no key code, only the typed text, which is what a combo box's search
            // for an entry goes by. It is sent straight to the box, so the test does not depend on
            // which widget has the focus.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, typed);
            QApplication::sendEvent(box, &press);
        }
        EXPECT_EQ(box->currentIndex(), before) << box->objectName().toStdString();
    }
    // Typing must not disturb the connection either: a changed selection in either box would
    // concern the port in use or its speed.
    EXPECT_TRUE(w.Port().PortOpen());
}

// Counts the close events that reach a window.
class CloseWatch final : public QObject {
public:
    // Returns false so that the event goes on to the window after being counted. With true the
    // close would be swallowed here, and the window would still be visible when the test looks.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) ++closes;
        return false;
    }
    int closes = 0;
};

TEST_F(WindowTest, ExitButtonClosesTheWindowAsTheCloseBoxDoes) {
    TDizoMain& w = start();
    // Lives shorter than the window, which belongs to the fixture. That is allowed, because Qt
    // drops an event filter by itself when the filter object is destroyed.
    CloseWatch watch;
    w.installEventFilter(&watch);
    w.ExitButton->click();
    EXPECT_EQ(watch.closes, 1);
    EXPECT_FALSE(w.isVisible());
}

// ---- Hints and the message list -------------------------------------------------------

void enter(QWidget* control) {
    // Stands for the mouse moving onto a control, without a real pointer. The three points are the
    // local, window and screen positions. Sending, unlike posting, handles the event before
    // returning, so the panel can be checked on the next line.
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(control, &event);
}

// The counterpart of enter. Tests call it before entering the next control, in the order in which
// a real mouse produces the two events.
void leave(QWidget* control) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(control, &event);
}

TEST_F(WindowTest, HintOfTheControlUnderTheMouseShowsInPanelZero) {
    TDizoMain& w = start();
    EXPECT_EQ(w.StatusPanelText(1), "Corvexia project");
    enter(w.ResetButton);
    EXPECT_EQ(w.StatusPanelText(0),
              "Send a reset string on the commport, could be use to reset your AVR MCU, string is RESET");
    leave(w.ResetButton);
    // A control without a hint of its own must empty the panel. It is entered right after one that
    // has a hint, so text left over from before would be noticed.
    enter(w.AboutButton);
    EXPECT_EQ(w.StatusPanelText(0), "");
    enter(w.FlashFileLists);
    EXPECT_EQ(w.StatusPanelText(0), "Filename of Flash data file to be programmed on bootload");
    leave(w.FlashFileLists);
    enter(w.GroupBox1);
    EXPECT_EQ(w.StatusPanelText(0), "");
    enter(w.Progress);
    EXPECT_EQ(w.StatusPanelText(0), "Display progress indicator of Flash/EEPROM programming");

    // Qt shows a widget's tool tip as a pop-up by itself, so a hint stored there would appear
    // twice. The search covers nested children too, not just those directly on the window.
    for (const QWidget* control : w.findChildren<QWidget*>())
        EXPECT_TRUE(control->toolTip().isEmpty()) << control->objectName().toStdString() << " has a pop-up tip";
}

TEST_F(WindowTest, EachMessageBecomesTheSelectedVisibleLastLine) {
    TDizoMain& w = start();
    // Enough lines to overflow the list: at the 15 pixels a line checked below, 400 lines take
    // 6000 pixels, while the whole client area is 673 high. The row is asserted after every
    // message, so the selection has to follow each line and not just the last.
    for (int i = 0; i < 400; ++i) {
        w.AddMessage("Sending Page #" + std::to_string(i));
        ASSERT_EQ(w.Message->currentRow(), i);
    }
    // Lets pending events run before the line's rectangle is read, so that layout or scrolling
    // still queued by the 400 messages is done by then.
    QApplication::processEvents();
    const QRect last = w.Message->lineRect(399);
    EXPECT_TRUE(w.Message->viewport()->rect().contains(last)) << "the last line is scrolled into view";
    EXPECT_TRUE(w.Message->isSelected(399));
    EXPECT_FALSE(w.Message->isSelected(398));
    EXPECT_EQ(last.height(), 15);
}

TEST_F(WindowTest, TargetInformationShowsTheLastValue) {
    writeSettings(settingsWithPty());
    TDizoMain& w = start();
    for (QLabel* field : {w.Label8, w.Label9, w.Label10, w.Label11, w.Label12}) EXPECT_EQ(field->text(), "xxxx");
    pty.write({0x41, 0x44, 0x54, 0x64, 0x71, 0x32});
    // The replies go through the event loop, so the labels do not change during the write. The
    // wait is on one label only, and the other four are expected to be filled by the time it is.
    ASSERT_TRUE(pumpUntil([&] { return w.Label12->text() != "xxxx"; }));
    EXPECT_EQ(w.Label8->text(), "ATmega128");
    EXPECT_EQ(w.Label9->text(), "256 Bytes");
    EXPECT_EQ(w.Label10->text(), "1k Words");
    EXPECT_EQ(w.Label11->text(), "256k Bytes");
    EXPECT_EQ(w.Label12->text(), "1k Bytes");
}

// ---- Choosing files -------------------------------------------------------------------

TEST_F(WindowTest, OpenButtonsUseTheFirstChosenFileAndReadIt) {
    TDizoMain& w = start();
    // One answer holding two files, as from a dialog that allows several to be picked. The first
    // goes into the row and is read; the CRLF file must leave no trace in the list.
    dialogs.answers.push_back(
        {QString::fromStdString(testData("flash_lf.hex")), QString::fromStdString(testData("flash_crlf.hex"))});
    w.FlashFileOpenButton->click();
    EXPECT_EQ(w.FlashFileLists->text().toStdString(), testData("flash_lf.hex"));
    EXPECT_EQ(w.FileName(FileBox::Flash), testData("flash_lf.hex"));
    EXPECT_EQ(w.Status->text(), "Ready, Waiting for target");
    EXPECT_EQ(messageLines(), (std::vector<std::string>{"Flash File Selected", "Flash Hex File OK 256 Bytes"}));

    // With both boxes ticked the check's line goes by the Flash flag.
    w.EepromProgram->click();
    dialogs.answers.push_back({QString::fromStdString(testData("eeprom_four_bytes.hex"))});
    w.EepromFileOpenButton->click();
    EXPECT_EQ(w.FileName(FileBox::Eeprom), testData("eeprom_four_bytes.hex"));
    EXPECT_EQ(messageLines(), (std::vector<std::string>{"Flash File Selected", "Flash Hex File OK 256 Bytes",
                                                        "Flash File Selected", "EEPROM Hex File OK 4 Bytes"}));
}

TEST_F(WindowTest, CancelledFileDialogChangesNothing) {
    writeSettings("[File]\nFlash Dir=/fw/kept.hex\n");
    TDizoMain& w = start();
    // A marker text that the program never sets. The status line is empty after a start without a
    // port, so without the marker a handler that cleared the line would go unnoticed. No answer is
    // queued, so both dialogs come back cancelled.
    w.SetStatus("before", StatusColor::Default);
    w.FlashFileOpenButton->click();
    w.EepromFileOpenButton->click();
    EXPECT_EQ(dialogs.fileDialogsShown, 2);
    EXPECT_EQ(w.FlashFileLists->text(), "/fw/kept.hex");
    EXPECT_EQ(w.FileName(FileBox::Flash), "/fw/kept.hex");
    EXPECT_EQ(w.Status->text(), "before");
    EXPECT_TRUE(messageLines().empty());
}

// Stored only while the box is cleared; ticking it reads the file, so that the image is
// the one the row shows.
TEST_F(WindowTest, ChosenFileWithItsBoxClearedIsReadWhenTheBoxIsTicked) {
    TDizoMain& w = start();
    w.FlashProgram->click();
    dialogs.answers.push_back({QString::fromStdString(testData("flash_lf.hex"))});
    w.FlashFileOpenButton->click();
    EXPECT_EQ(w.FlashFileLists->text().toStdString(), testData("flash_lf.hex"));
    EXPECT_TRUE(w.Status->text().isEmpty());
    EXPECT_TRUE(messageLines().empty());
    EXPECT_EQ(w.Core().Flash().ActivePageCount(), 0u);

    w.FlashProgram->click();
    EXPECT_EQ(messageLines(), (std::vector<std::string>{"Flash File Selected", "Flash Hex File OK 256 Bytes"}));
    EXPECT_EQ(w.Core().Flash().ActivePageCount(), 1u);
    // Clears and ticks the box once more. Nothing new was chosen in between, so the image is not
    // read again and the two lines from the first tick remain the only ones.
    w.FlashProgram->click();
    w.FlashProgram->click();
    EXPECT_EQ(messageLines().size(), 2u) << "read once";
}

// A path from the command line goes where a file picked in the Flash row's dialog goes,
// made absolute and clean as the dialog gives it; no dialog is shown.
TEST_F(WindowTest, FlashFileNamedOnTheCommandLineIsTakenAsIfPickedInTheDialog) {
    const std::string firmware = dir.write("fw.hex", readFile(testData("flash_two_pages.hex")));
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back after the loop; later
    // tests would otherwise resolve their relative paths here. It has to be set before any
    // relative name is handed to the window.
    QDir::setCurrent(QString::fromStdString(dir.path().string()));
    struct Case {
        std::string given;
        std::string taken;
        std::vector<std::string> messages;
        std::string status;
        unsigned pages;
    };
    const std::vector<std::string> read{"Flash File Selected", "Flash Hex File OK 512 Bytes"};
    const std::string missing = (dir.path() / "missing.hex").string();
    // The first three names are ways of writing the same file. In the second, the folder sub is
    // never created by this test: the expected path shows that the name is shortened as text, so
    // sub and the two dots cancel out. The missing file is still taken into the row but gives no
    // message line and no pages.
    for (const Case& c : std::vector<Case>{
             {"fw.hex", firmware, read, "Ready, Waiting for target", 2},
             {"./sub/../fw.hex", firmware, read, "Ready, Waiting for target", 2},
             {firmware, firmware, read, "Ready, Waiting for target", 2},
             {"missing.hex", missing, {}, "No File...... Open file first!", 0},
         }) {
        SCOPED_TRACE(c.given);
        // Every case starts from a fresh window. The old one is destroyed before the next is made,
        // so pages or message lines of an earlier case cannot satisfy the checks of a later one.
        window.reset();
        TDizoMain& w = start();
        w.OpenFlashFile(QString::fromStdString(c.given));
        EXPECT_EQ(w.FlashFileLists->text().toStdString(), c.taken);
        EXPECT_EQ(w.FileName(FileBox::Flash), c.taken);
        EXPECT_EQ(messageLines(), c.messages);
        EXPECT_EQ(w.Status->text().toStdString(), c.status);
        EXPECT_EQ(w.Core().Flash().ActivePageCount(), c.pages);
        EXPECT_EQ(dialogs.fileDialogsShown, 0);
    }
    QDir::setCurrent(previous);
    // Taken as chosen, so kept in the settings at the end.
    finish();
    EXPECT_NE(settingsText().find("Flash Dir=" + missing + "\n"), std::string::npos) << settingsText();
}

// The port and the Flash file named on the command line replace the saved ones from the
// start. The port is opened also where the system's rule would not offer a port it does
// not list (as on Windows), and is kept in the settings; the file is read once, as one
// picked in the dialog, whether or not the port opened.
TEST_F(WindowTest, PortAndFlashFileNamedOnTheCommandLineReplaceTheSavedOnes) {
    const std::string firmware = dir.write("fw.hex", readFile(testData("flash_two_pages.hex")));
    for (const bool portOpens : {true, false}) {
        SCOPED_TRACE(portOpens ? "the port opens" : "no such port");
        writeSettings("[Comm]\nPort=/dev/corvexia-saved\n[File]\nFlash Dir=" + testData("flash_lf.hex") + "\n");
        TDizoMain::Environment named = environment();
        // Imitates a system that does not offer ports it has not listed. The pseudo terminal is
        // such an unlisted port, so it can open here only because it was named. The rule is set
        // before the environment is moved into the window, whose constructor already opens the
        // port.
        named.portBackend->unlistedPortJoinsList = [](const std::string&) { return false; };
        const std::string port = portOpens ? pty.name() : "/dev/corvexia-named";
        named.portName = port;
        named.flashFile = QString::fromStdString(firmware);
        dialogs.shown.clear();
        window = std::make_unique<TDizoMain>(std::move(named));
        TDizoMain& w = *window;
        EXPECT_EQ(w.Port().PortOpen(), portOpens);
        EXPECT_EQ(w.SerialPortComboBox->currentText().toStdString(), port);
        if (!portOpens) {
            // Asserted because front on an empty vector is undefined. The search from position 0
            // compares just the start of the text, which leaves room for whatever the system adds
            // about the reason.
            ASSERT_FALSE(dialogs.shown.empty());
            EXPECT_EQ(dialogs.shown.front().text.rfind("Error Opening /dev/corvexia-named", 0), 0u)
                << dialogs.shown.front();
        }
        // The saved file has 256 bytes and the named one 512, so these two lines also show that
        // the saved file was never read. The same lines are expected when the port fails, unlike a
        // saved file, which is left unread in that case.
        EXPECT_EQ(messageLines(), (std::vector<std::string>{"Flash File Selected", "Flash Hex File OK 512 Bytes"}));
        EXPECT_EQ(w.Core().Flash().ActivePageCount(), 2u);
        finish();
        // The leading line break ties the match to the start of a line and the trailing one to its
        // end, so a longer path or a key that merely ends in Port cannot match.
        EXPECT_NE(settingsText().find("\nPort=" + port + "\n"), std::string::npos) << settingsText();
        EXPECT_NE(settingsText().find("\nFlash Dir=" + firmware + "\n"), std::string::npos) << settingsText();
    }
}

// ---- Errors ---------------------------------------------------------------------------

TEST_F(WindowTest, ErrorReportDoesNotHoldUpTheCaller) {
    TDizoMain& w = start();
    dialogs.shown.clear();
    w.ReportError("Cannot read /fw/a.hex: Permission denied");
    // The box is modal for the operator, so showing it inside the call would stop the caller until
    // it is answered. The report is queued instead and comes up when events are next processed.
    EXPECT_TRUE(dialogs.shown.empty()) << "shown only once the caller has returned";
    QApplication::processEvents();
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownBox>{{ShownBox::Error, "Cannot read /fw/a.hex: Permission denied", ""}}));
}

TEST_F(WindowTest, FailureInAHandlerIsShownAndTheWindowGoesOn) {
    TDizoMain& w = start();
    dialogs.shown.clear();
    dialogs.failFileDialog = true;
    w.FlashFileOpenButton->click();
    EXPECT_EQ(dialogs.shown, (std::vector<ShownBox>{{ShownBox::Error, "the file dialog failed", ""}}));
    dialogs.failFileDialog = false;
    // A second try with a working dialog. It shows that the failed handler left the button and the
    // row usable, not merely that the error was displayed.
    dialogs.answers.push_back({QString::fromStdString(testData("flash_lf.hex"))});
    w.FlashFileOpenButton->click();
    EXPECT_EQ(w.FlashFileLists->text().toStdString(), testData("flash_lf.hex"));
}

}  // namespace
}  // namespace corvexia::testing

namespace corvexia::testing {
namespace {

// ---- The port list follows the system -------------------------------------------------

std::vector<std::string> portItems(const TDizoMain& w) {
    // Lists the entries in the order of the box, top down. Tests compare whole vectors, so a
    // duplicate, a leftover or a changed order fails as well as a missing port.
    std::vector<std::string> items;
    for (int i = 0; i < w.SerialPortComboBox->count(); ++i)
        items.push_back(w.SerialPortComboBox->itemText(i).toStdString());
    return items;
}

TEST_F(WindowTest, PortListFollowsTheSystemAndKeepsTheOpenPort) {
    writeSettings(settingsWithPty());
    TDizoMain& w = start();
    ASSERT_TRUE(w.Port().PortOpen());
    ASSERT_EQ(portItems(w), std::vector<std::string>{pty.name()});

    // An adapter is plugged in: it shows within the refresh time, with what the system
    // tells of it as its tip.
    Pty adapter;
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    // The fields are the port's name, its description, its serial number and its other names; the
    // tip puts the last three on lines of their own. The window picks the change up through its
    // refresh timer, so the wait allows three refresh periods.
    systemList = {{adapter.name(), "FT232R USB UART", "A50285BI", {byId}}};
    ASSERT_TRUE(pumpUntil([&] { return w.SerialPortComboBox->count() == 2; },
                          std::chrono::milliseconds(TDizoMain::PortListRefreshMs * 3)));
    // The open port is not in the system's list, yet it stays, after the listed ones. Its index
    // therefore moves from 0 to 1 while it remains selected, which is why the selection is checked
    // by text below and not by index.
    EXPECT_EQ(portItems(w), (std::vector<std::string>{adapter.name(), pty.name()}));
    EXPECT_EQ(w.SerialPortComboBox->itemData(0, Qt::ToolTipRole).toString().toStdString(),
              "FT232R USB UART\nSerial number: A50285BI\n" + byId);
    EXPECT_TRUE(w.SerialPortComboBox->itemData(1, Qt::ToolTipRole).toString().isEmpty());
    EXPECT_EQ(w.SerialPortComboBox->currentText().toStdString(), pty.name());
    EXPECT_TRUE(w.Port().PortOpen());

    // Unplugged again: it goes.
    systemList.clear();
    ASSERT_TRUE(pumpUntil([&] { return w.SerialPortComboBox->count() == 1; },
                          std::chrono::milliseconds(TDizoMain::PortListRefreshMs * 3)));
    EXPECT_EQ(w.SerialPortComboBox->currentText().toStdString(), pty.name());

    // Opening the list looks at once.
    systemList = {{adapter.name(), {}, {}}};
    // No events are pumped between the change of the list and this call, so the refresh timer has
    // no chance to run. The new entry can only come from the popup's own look at the system.
    w.SerialPortComboBox->showPopup();
    EXPECT_EQ(portItems(w), (std::vector<std::string>{adapter.name(), pty.name()}));
    EXPECT_EQ(w.SerialPortComboBox->currentText().toStdString(), pty.name());
    w.SerialPortComboBox->hidePopup();

    EXPECT_TRUE(w.Port().PortOpen());
    EXPECT_EQ(w.Port().Settings().portName, pty.name());
    EXPECT_TRUE(dialogs.shown.empty());
    // Still the port the target talks to.
    pty.write({0x5E});
    // The byte comes back over the same line that was opened at the start. Had the port been
    // closed and opened during a refresh, the checks of the name alone would not necessarily show
    // it.
    EXPECT_EQ(pty.read(1), Bytes{0x24});
}

// ---- Drag and drop --------------------------------------------------------------------

// Delivers a drag as the window system does: to the widget under the point that takes
// drops, or the nearest of its parents that does.
bool dragAndDrop(TDizoMain& w, QWidget* over, const QString& file) {
    // A file manager offers the file's address as text too, which an edit box would take.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    data.setText(QUrl::fromLocalFile(file).toString());
    // Aims at the middle of the widget and then asks the window what lies there, as a real pointer
    // would. A child that covers the middle, or a parent that takes drops in its place, is thus
    // found as in real use.
    const QPoint inWindow = over->mapTo(&w, over->rect().center());
    QWidget* target = w.childAt(inWindow);
    while (target && target != &w && !target->acceptDrops()) target = target->parentWidget();
    if (!target) target = &w;
    const QPointF at = target->mapFrom(&w, inWindow);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A refused enter ends the drag, and Qt sends no drop after it. So false means that either
    // step refused the file, and true that both took it. The data lives on the stack and the
    // events only point to it, so it has to stay until the drop is handled.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(WindowTest, ADroppedHexFileIsChosenAsInTheDialog) {
    TDizoMain& w = start();
    // The EEPROM box is cleared by default, and a file chosen for a cleared box is stored but not
    // read. Ticking it first is what makes the EEPROM line below appear.
    w.EepromProgram->click();
    const QString flash = QString::fromStdString(testData("flash_lf.hex"));
    const QString eeprom = QString::fromStdString(testData("eeprom_four_bytes.hex"));

    // On the Flash file's edit box.
    ASSERT_TRUE(dragAndDrop(w, w.FlashFileLists, flash));
    EXPECT_EQ(w.FlashFileLists->text(), flash);
    EXPECT_EQ(w.FileName(FileBox::Flash), flash.toStdString());
    EXPECT_EQ(messageLines(), (std::vector<std::string>{"Flash File Selected", "Flash Hex File OK 256 Bytes"}));

    // On the EEPROM row.
    ASSERT_TRUE(dragAndDrop(w, w.EepromFileLists, eeprom));
    EXPECT_EQ(w.EepromFileLists->text(), eeprom);
    EXPECT_EQ(w.FileName(FileBox::Eeprom), eeprom.toStdString());
    EXPECT_EQ(messageLines().back(), "EEPROM Hex File OK 4 Bytes");

    // Anywhere else on the window it is the Flash file; the name's case does not matter.
    const std::string upper = dir.write("FIRMWARE.HEX", readFile(testData("flash_two_pages.hex")));
    ASSERT_TRUE(dragAndDrop(w, w.Message, QString::fromStdString(upper)));
    EXPECT_EQ(w.FlashFileLists->text().toStdString(), upper);
    EXPECT_EQ(messageLines().back(), "Flash Hex File OK 512 Bytes");
    // A drop elsewhere on the window goes to Flash alone, so the EEPROM row still has the file it
    // was given before.
    EXPECT_EQ(w.EepromFileLists->text(), eeprom);

    // Every name the package's file type claims, in any case, and no other.
    for (const char* name : {"a.ihx", "b.IHEX", "c.Ihx", "d.ihex"}) {
        const std::string file = dir.write(name, readFile(testData("flash_lf.hex")));
        EXPECT_TRUE(dragAndDrop(w, w.FlashFileLists, QString::fromStdString(file))) << name;
        EXPECT_EQ(w.FlashFileLists->text().toStdString(), file);
    }
    const std::string taken = w.FlashFileLists->text().toStdString();
    // Only the last suffix counts, so firmware.hex.txt is refused, as are a name without a dot and
    // a shortened suffix. The content is a valid Intel HEX end-of-file record in each case, so the
    // refusal can come only from the name.
    for (const char* name : {"notes.txt", "firmware.hex.txt", "firmwarehex", "a.ih"}) {
        const std::string text = dir.write(name, ":00000001FF\n");
        EXPECT_FALSE(dragAndDrop(w, w.FlashFileLists, QString::fromStdString(text))) << name;
    }
    EXPECT_EQ(w.FlashFileLists->text().toStdString(), taken);
    EXPECT_TRUE(dialogs.shown.size() <= 1) << "only the start-up's message box";
}

// ---- A rebuilt Flash file -------------------------------------------------------------

class FlashRebuildTest : public WindowTest {
protected:
    // The window on the test's port, reading the Flash file from the test's folder: one
    // page at first.
    TDizoMain& startWithFirmware() {
        // Written before the start because the file is read while the window is constructed. The
        // two message lines checked here are the base on which the tests count: a later 256-byte
        // reading is then the second of its kind, a 512-byte one the first.
        firmware = dir.write("firmware.hex", readFile(testData("flash_lf.hex")));
        writeSettings(settingsWithPty("[File]\nFlash Dir=" + firmware + "\n"));
        TDizoMain& w = start();
        EXPECT_EQ(messageLines(), (std::vector<std::string>{"Open Flash Hex File", "Flash Hex File OK 256 Bytes"}));
        return w;
    }

    // As make and the compilers do it: a new file renamed over the old, or the old one
    // truncated and written again.
    void rebuild(bool byRename, const std::string& text) const {
        // The two ways look different to a file watch. A rename puts another file under the name
        // in one step, so a watch tied to the old file loses it; truncating keeps the file but
        // leaves it empty for a moment. The stream is closed at the end of its block, so the whole
        // text is written before the function returns.
        if (byRename) {
            const std::string fresh = dir.write("firmware.hex.tmp", text);
            std::filesystem::rename(fresh, firmware);
        } else {
            std::ofstream out(firmware, std::ios::binary | std::ios::trunc);
            out << text;
        }
    }

    // Counts the lines that equal the text exactly. Tests need the number and not just the
    // presence, because the message of a second reading can be the same as that of the first.
    long linesWith(const std::string& text) const {
        const auto lines = messageLines();
        return std::count(lines.begin(), lines.end(), text);
    }

    // Long enough for a change to be seen, settle and be read.
    static constexpr auto SettleAndMore = std::chrono::milliseconds(FlashFileWatch::SettleMs * 3);

    // The full path of the watched file. It is empty until startWithFirmware or the test itself
    // sets it, and rebuild writes to it, so that has to come first.
    std::string firmware;
};

TEST_F(FlashRebuildTest, ARewrittenFileIsReadOnceItIsWhole) {
    const std::string twoPages = readFile(testData("flash_two_pages.hex"));
    for (const bool byRename : {true, false}) {
        SCOPED_TRACE(byRename ? "renamed over" : "truncated and written");
        TDizoMain& w = startWithFirmware();

        // Begun but not yet whole: cut short in a line, then up to a line's end. Neither
        // replaces the image.
        rebuild(byRename, twoPages.substr(0, 20));
        pumpFor(SettleAndMore);
        // Cut just after the first line break, so every record present is complete and only the
        // end of the file is missing. Looking for half a line is therefore not enough to tell that
        // a file is still being written. The pause must stay shorter than the time after which a
        // file that remains cut short is read anyway.
        rebuild(byRename, twoPages.substr(0, twoPages.find('\n') + 1));
        pumpFor(SettleAndMore);
        EXPECT_EQ(messageLines().size(), 2u);
        EXPECT_EQ(w.Core().Flash().ActivePageCount(), 1u);

        rebuild(byRename, twoPages);
        ASSERT_TRUE(pumpUntil([&] { return linesWith("Flash Hex File OK 512 Bytes") == 1; }));
        EXPECT_EQ(messageLines(), (std::vector<std::string>{"Open Flash Hex File", "Flash Hex File OK 256 Bytes",
                                                            "Open Flash Hex File", "Flash Hex File OK 512 Bytes"}));
        EXPECT_EQ(w.Core().Flash().ActivePageCount(), 2u);
        EXPECT_EQ(w.Progress->Model().MaxValue(), 2);

        // Read once per change, and again at the next one.
        pumpFor(SettleAndMore);
        // After another pause there are still four lines, two from the start and two from the
        // rebuild. One change can raise several notices from the system, and they must not lead to
        // several readings.
        EXPECT_EQ(messageLines().size(), 4u);
        rebuild(byRename, readFile(testData("flash_lf.hex")));
        ASSERT_TRUE(pumpUntil([&] { return linesWith("Flash Hex File OK 256 Bytes") == 2; }));
        EXPECT_EQ(w.Core().Flash().ActivePageCount(), 1u);
        EXPECT_TRUE(dialogs.shown.empty());
        finish();
    }
}

// The target gets the whole of the image it began with; the next one gets the new one,
// which is read and reported as soon as it is whole.
TEST_F(FlashRebuildTest, AChangeDuringATransferIsSentByTheNextOne) {
    TDizoMain& w = startWithFirmware();
    pty.write({0x28, 0x3F});
    // Kept to be compared with the first page after the rebuild; without it the test could not
    // tell that the second transfer sends other data.
    const Bytes oldPage = pty.read(259);
    ASSERT_EQ(oldPage.size(), 259u);

    rebuild(true, readFile(testData("flash_two_pages.hex")));
    ASSERT_TRUE(pumpUntil([&] { return linesWith("Flash Hex File OK 512 Bytes") == 1; }));
    // The new file is already reported in the list while the core still has one page. Swapping the
    // image now would send a target the start of one build and the rest of another.
    EXPECT_EQ(w.Core().Flash().ActivePageCount(), 1u) << "the transfer under way keeps its image";

    pty.write({0x7E});
    EXPECT_EQ(pty.read(2), (Bytes{0xFF, 0xFF})) << "the old image has one page";

    // The end marker closed the old transfer, so this request gets the waiting image. It has two
    // pages, hence two acknowledgements: the first brings the second page, the next one the end
    // marker.
    pty.write({0x28, 0x3F});
    const Bytes newPage = pty.read(259);
    ASSERT_EQ(newPage.size(), 259u);
    EXPECT_EQ(newPage[2], 0x10);
    EXPECT_NE(newPage, oldPage);
    pty.write({0x7E});
    const Bytes second = pty.read(259);
    ASSERT_EQ(second.size(), 259u);
    EXPECT_EQ(second[1], 0x01);
    pty.write({0x7E});
    EXPECT_EQ(pty.read(2), (Bytes{0xFF, 0xFF}));
}

// A target reset by hand in the middle of a transfer asks again from the start, its
// transfer never ended: the new transfer sends the file rebuilt meanwhile.
TEST_F(FlashRebuildTest, ARestartedTargetGetsTheFileRebuiltDuringItsLastTransfer) {
    TDizoMain& w = startWithFirmware();
    pty.write({0x28, 0x3F});
    ASSERT_EQ(pty.read(259).size(), 259u);
    rebuild(true, readFile(testData("flash_two_pages.hex")));
    ASSERT_TRUE(pumpUntil([&] { return linesWith("Flash Hex File OK 512 Bytes") == 1; }));

    // Sent in place of the acknowledgement, as a target does that starts over. The old transfer is
    // still open at this point, so its end cannot be what brings the new image in; the new request
    // has to.
    pty.write({0x55});
    EXPECT_EQ(pty.read(1), (Bytes{0x55}));
    pty.write({0x28, 0x3F});
    const Bytes first = pty.read(259);
    ASSERT_EQ(first.size(), 259u);
    EXPECT_EQ(first[2], 0x10) << "the first page of the rebuilt file";
    EXPECT_EQ(w.Core().Flash().ActivePageCount(), 2u);
}

// A build that goes on writing other files in the same folder does not keep the rebuilt
// file from being read.
TEST_F(FlashRebuildTest, AFolderThatNeverRestsDoesNotHoldTheFileBack) {
    TDizoMain& w = startWithFirmware();
    QTimer otherFiles;
    int n = 0;
    QObject::connect(&otherFiles, &QTimer::timeout, [&] {
        // Runs every 50 ms while events are pumped. With n at 0 it writes object-0 and leaves it;
        // with n at 1 it writes object-1 and removes it, as n has become 2. So the folder sees
        // files made, rewritten and removed, and a watch that waits for the whole folder to rest
        // would never read the file.
        const std::string object = dir.write("object-" + std::to_string(n % 4) + ".o", "x");
        if (++n % 2 == 0) std::filesystem::remove(object);
    });
    otherFiles.start(50);
    rebuild(false, readFile(testData("flash_two_pages.hex")));
    EXPECT_TRUE(pumpUntil([&] { return linesWith("Flash Hex File OK 512 Bytes") == 1; }));
    EXPECT_EQ(w.Core().Flash().ActivePageCount(), 2u);
}

// The ways a build makes its output again: the watch follows each, and is still armed for
// the next rebuild (a write in place) afterwards. The file lies two folders down, as in
// project/build/firmware.hex.
TEST_F(FlashRebuildTest, EveryWayOfMakingTheFileAgainIsFollowed) {
    namespace fs = std::filesystem;
    const std::string twoPages = readFile(testData("flash_two_pages.hex"));
    const fs::path project = dir.path() / "project";
    const fs::path build = project / "build";
    const fs::path file = build / "firmware.hex";
    const auto writeFirmware = [&](const std::string& text) {
        // Makes the missing folders first and does nothing for those that exist, so the same
        // helper serves a rewrite in place and a start from nothing. The temporary stream is
        // closed at the end of the next statement, with the text written out.
        fs::create_directories(build);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    };
    struct Case {
        const char* name;
        std::function<void()> rebuild;
    };
    const Case cases[] = {
        {"written in place", [&] { writeFirmware(twoPages); }},
        {"renamed over",
         [&] {
             // The stream ends with this statement, so the text is complete before the rename.
             // Both names are in the same folder, which lets the rename replace the old file in
             // one step.
             std::ofstream(build / "firmware.tmp", std::ios::binary) << twoPages;
             fs::rename(build / "firmware.tmp", file);
         }},
        {"removed, then made again",
         [&] {
             fs::remove(file);
             // The pause lets the watch notice that the file is gone before it comes back. Without
             // it both changes could be seen as one, and the case would be no different from a
             // plain rewrite.
             pumpFor(SettleAndMore);
             writeFirmware(twoPages);
         }},
        {"its folder removed, then made again",
         [&] {
             fs::remove_all(build);
             pumpFor(SettleAndMore);
             writeFirmware(twoPages);
         }},
        {"its folder's parent removed, then made again",
         [&] {
             fs::remove_all(project);
             pumpFor(SettleAndMore);
             // Makes only the upper folder and pauses again, so the watch has to go through a
             // state where the parent is back but the folder and the file are not, and follow the
             // path down step by step.
             fs::create_directory(project);
             pumpFor(SettleAndMore);
             writeFirmware(twoPages);
         }},
        {"its folder renamed away and a new one made",
         [&] {
             // The old folder lives on under its new name, still with the old file in it. The
             // watch has to follow the path and not the folder it began with, or it would go on
             // looking at build.old.
             fs::rename(build, project / "build.old");
             writeFirmware(twoPages);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, such as build.old, so that each way starts from the
        // same tree with a one-page file.
        fs::remove_all(project);
        writeFirmware(readFile(testData("flash_lf.hex")));
        firmware = file.string();
        writeSettings(settingsWithPty("[File]\nFlash Dir=" + firmware + "\n"));
        TDizoMain& w = start();
        ASSERT_EQ(w.Core().Flash().ActivePageCount(), 1u);

        c.rebuild();
        ASSERT_TRUE(pumpUntil([&] { return linesWith("Flash Hex File OK 512 Bytes") == 1; }));
        EXPECT_EQ(w.Core().Flash().ActivePageCount(), 2u);

        writeFirmware(readFile(testData("flash_lf.hex")));
        // The count is 2 because the start already reported 256 bytes once. A watch that served a
        // single rebuild and was not set up again would leave it at 1 and let the wait run out.
        ASSERT_TRUE(pumpUntil([&] { return linesWith("Flash Hex File OK 256 Bytes") == 2; }))
            << "the watch is armed again";
        EXPECT_EQ(w.Core().Flash().ActivePageCount(), 1u);
        finish();
    }
}

// A rebuild that leaves a file cut short or bad is read once it has rested, reported as
// Open reports it, and the old image is no longer sent: the target gets the end marker and
// the status line says why.
TEST_F(FlashRebuildTest, AFileLeftCutShortOrBadIsReadAndTheOldImageIsNoLongerSent) {
    const std::string twoPages = readFile(testData("flash_two_pages.hex"));
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        // The new image's records without its end-of-file record.
        {"cut short", twoPages.substr(0, twoPages.find(":00000001FF")), "Error in HEX File Line #3"},
        {"whole but bad", readFile(testData("flash_bad_third_line.hex")), "Error in HEX File Line #3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDizoMain& w = startWithFirmware();
        rebuild(false, c.text);
        // An unfinished file may still be growing, so it is read only after a longer rest than a
        // whole one. The limit of six seconds is given for that case.
        ASSERT_TRUE(pumpUntil([&] { return linesWith(c.error) == 1; }, std::chrono::seconds(6)));
        EXPECT_EQ(messageLines(), (std::vector<std::string>{"Open Flash Hex File", "Flash Hex File OK 256 Bytes",
                                                            "Open Flash Hex File", c.error}));
        pty.write({0x28, 0x3F});
        // The end marker comes at once in place of a page. The read after it waits another 300 ms,
        // so that a page sent behind the marker would be noticed.
        EXPECT_EQ(pty.read(2), (Bytes{0xFF, 0xFF})) << "no page of the old image";
        EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(300)).empty());
        EXPECT_EQ(w.Status->text().toStdString(), "Flash not programmed, no image: " + c.error);
        finish();
    }
}

// With the Flash box cleared nothing is read; ticking it again reads what is waiting.
TEST_F(FlashRebuildTest, AChangeWithTheFlashBoxClearedIsReadWhenItIsTicked) {
    TDizoMain& w = startWithFirmware();
    w.FlashProgram->click();
    rebuild(false, readFile(testData("flash_two_pages.hex")));
    pumpFor(SettleAndMore);
    // The change had time to settle and was still not read, as the count of two lines from the
    // start shows. It is remembered, though: the tick below is enough, with no further write to
    // the file.
    EXPECT_EQ(messageLines().size(), 2u);
    w.FlashProgram->click();
    ASSERT_TRUE(pumpUntil([&] { return linesWith("Flash Hex File OK 512 Bytes") == 1; }));
    EXPECT_EQ(w.Core().Flash().ActivePageCount(), 2u);
}

}  // namespace
}  // namespace corvexia::testing
