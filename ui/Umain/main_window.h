// TDizoMain: the main window. It is the whole face of the tool (file rows, serial port
// and speed, target information, check boxes, board choice, status line, gauge, message
// list and the four command buttons). It hands the core and the link what the operator
// chooses, and shows what they report: the core's events through the design's texts, the
// link's outcomes as the design's message boxes. It starts the core and the port at
// creation and closes the port and writes the settings when it goes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "protocol/conversation_events.h"
#include "protocol/programmer.h"
#include "protocol/progress_watch.h"
#include "serial/port_connection.h"
#include "settings/ini_file.h"
#include "settings/settings_path.h"
#include "ui/Umain/board_outcome.h"
#include "ui/display/conversation_view.h"
#include "ui/display/operator_display.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace corvexia {

class FlashFileWatch;
class MessageList;
class OperatorDialogs;
class TCGauge;
class TLockBits;

// The two HEX file rows.
enum class FileBox { Flash, Eeprom };

class TDizoMain : public QWidget, public OperatorDisplay, public ConversationListener, public LinkListener {
    Q_OBJECT
public:
    // What a test may put in place of the real world.
    struct Environment {
        // The message boxes and the open-file dialog; null for the real ones.
        OperatorDialogs* dialogs = nullptr;
        // The settings file; empty for the one beside the executable (or the user's one).
        std::string settingsFileName;
        // How the settings file is written; empty for the file system.
        IniFile::Writer settingsWriter;
        // Where the serial ports are found and opened; none for the system's.
        std::optional<PortBackend> portBackend;
        // The port named on the command line: opened in place of the saved one, offered
        // even where the system does not list it, and kept in the settings.
        std::string portName;
        // The Flash file named on the command line (a full path): it replaces the saved one
        // from the start, so that an end during start-up keeps it, and is read as one
        // picked in the Flash row's dialog.
        QString flashFile;
        // Told as soon as the window exists, before its start-up: a request to end the
        // program during start-up (inside a message box of the port code) finds it.
        std::function<void(TDizoMain&)> created;
        // A note on the desktop (summary, body); none for the desktop's own.
        std::function<void(const QString&, const QString&)> notify;
    };

    // Where the program keeps its settings file on this machine, and the folder its first
    // write makes.
    static SettingsLocation ProgramSettingsLocation();

    // How often the port list looks whether the system's ports have changed.
    static constexpr int PortListRefreshMs = 1000;
    // A transfer that has not moved on for this long (silent, or sending bytes that advance
    // nothing) is shown as stalled; the window goes on answering.
    static constexpr std::chrono::milliseconds TransferStallLimit{2000};

    // The client area, fixed: the window can't be resized.
    static constexpr int ClientWidth = 697;
    static constexpr int ClientHeight = 673;
    // The outer size the default position is worked out with.
    static constexpr int OuterWidth = 715;
    static constexpr int OuterHeight = 700;

    TDizoMain();
    explicit TDizoMain(Environment environment);
    ~TDizoMain() override;

    // The controls, under their form names.
    QGroupBox* GroupBox1;
    QPushButton* ResetButton;
    QPushButton* FlashFileOpenButton;
    QGroupBox* GroupBox3;
    QComboBox* SerialPortComboBox;
    QComboBox* BaudRateComboBox;
    QLabel* Label1;
    QLabel* Label2;
    QGroupBox* GroupBox4;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label10;
    QGroupBox* GroupBox9;
    QGroupBox* GroupBox7;
    QPushButton* LockBitButton;
    QPushButton* AboutButton;
    QPushButton* ExitButton;
    QLineEdit* FlashFileLists;
    QGroupBox* GroupBox8;
    TCGauge* Progress;
    QLineEdit* Status;
    MessageList* Message;
    QGroupBox* GroupBox2;
    QPushButton* EepromFileOpenButton;
    QLineEdit* EepromFileLists;
    QGroupBox* GroupBox5;
    QLabel* Label11;
    QLabel* Label12;
    QGroupBox* GroupBox6;
    QRadioButton* TargetBoard1;
    QRadioButton* TargetBoard2;
    QStatusBar* StatusBar1;
    QCheckBox* FlashProgram;
    QCheckBox* EepromProgram;
    QCheckBox* LockBitProgram;

    // The lock bits dialog, created after the window and kept, hidden, until the end.
    TLockBits* LockBits = nullptr;

    Programmer& Core() { return *core_; }
    PortConnection& Port() { return *port_; }

    // The window's own data: its version text (the title and the About box), the status
    // line's colour as the window was made, and the board choice, which changes no
    // behaviour.
    const std::string VersionText = "Corvexia V1.02";
    std::uint32_t StatusDefaultColor = 0;
    std::array<bool, 2> TargetBoard{false, false};
    const std::string& SettingsFileName() const { return settingsFileName_; }
    // FlashFileName and EepromFileName: the file of each row as it was last named (by the
    // settings, a choice in the dialog, or the reader's check of the row's text).
    const std::string& FileName(FileBox box) const { return fileNames_[static_cast<std::size_t>(box)]; }
    // The text of panel 0 (the hint) or panel 1 (the credit) of the status bar.
    QString StatusPanelText(int panel) const;

    // Start-up and end of the window.
    void FormCreate();
    void FormDestroy();
    void LoadSettings();
    void SaveSettings();

    // Event handlers.
    void ShowAppHint(const QString& hint);
    void ResetButtonClick();
    void LockBitButtonClick();
    void AboutButtonClick();
    void ExitButtonClick();
    void FlashProgramClick();
    void EepromProgramClick();
    void LockBitProgramClick();
    void TargetBoard1Click();
    void TargetBoard2Click();
    void FlashFileOpenButtonClick();
    void EepromFileOpenButtonClick();
    void SerialPortComboBoxChange();
    void BaudRateComboBoxChange();
    // The combo boxes' key-press handlers: the typed character is discarded, so no
    // typed text reaches either box.
    static char SerialPortComboBoxKeyPress(char key);
    static char BaudRateComboBoxKeyPress(char key);

    // The open-file dialog; the first chosen file becomes the file of box and goes into
    // editBox. False when the operator cancelled.
    bool SelectHexFile(FileBox box, QLineEdit* editBox);
    // A Flash file named outside the window (the command line, a file manager's "Open
    // with"): taken and read as if the operator had picked it in the Flash row's dialog.
    // A relative path is taken from the current folder, as the dialog would give it.
    void OpenFlashFile(const QString& path);
    // A HEX file dropped on the window: on the EEPROM row it becomes the EEPROM file,
    // anywhere else the Flash file, and it is read as one chosen in the dialog.
    void HexFileDropped(const QPoint& position, const QString& path);
    // The message list's "Save as...": its lines, in order, into a text file the operator
    // chooses (UTF-8).
    void SaveMessages();
    // A port named outside the window (a later start's --port): chosen as if the operator
    // had picked it in the port box, and offered even where the system does not list it.
    void ChoosePort(const std::string& name);

    // OperatorDisplay.
    void AddMessage(const std::string& text) override;
    void ClearMessages() override;
    void SetStatus(const std::string& text, StatusColor color) override;
    void SetGaugeShowText(bool show) override;
    void SetGaugeProgress(int position) override;
    void SetGaugeMaxValue(int maximum) override;
    void SetTargetInfo(TargetField field, const std::string& text) override;
    void ReportError(const std::string& text) override;

    // ConversationListener: the core's events, shown through the design's texts.
    void Notify(const ConversationEvent& event) override;

    // LinkListener.
    void PortLost(const std::string& port, const std::string& reason) override;
    void PassFailed(const std::string& what) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createControls();
    void connectHandlers();
    // The file of box becomes path, shown in editBox.
    void takeChosenFile(FileBox box, QLineEdit* editBox, const QString& path);
    // Reads a file the operator has just chosen, as the Open buttons do; while its box is
    // cleared, once it is ticked.
    void readChosenFile(FileBox box);
    // Reads the file chosen while box was cleared, if one waits.
    void readWaitingChosenFile(FileBox box);
    // Reads the Flash file and watches it for a rebuild.
    void loadFlashHex(bool fromDialog);
    // Whether a rebuilt Flash file may be read now: the Flash box is ticked.
    bool flashFileMayBeRead() const;
    void refreshPortList(PortListRefresh how);
    // The port box as the link lists it, and the message boxes of how the open went.
    void showPortListing(const PortListing& listing);
    void showConnectOutcome(const ConnectOutcome& outcome);
    // The path a row's box holds, as bytes.
    std::string fileBoxBytes(FileBox box) const;
    // Follows the transfer under way and shows it as stalled once it no longer moves on.
    void watchProgress(const ConversationEvent& event);
    void checkProgress();
    // Runs one handler; a failure that escapes it goes to the application's error
    // display, and the program goes on.
    template <class Handler>
    void guarded(Handler&& handler);
    // Shows a file name in its box in the system's file-name encoding, keeping its bytes:
    // a name that is no valid text in that encoding is still the file it names.
    void showFileName(FileBox box, QLineEdit* editBox, const std::string& name);

    // The core's events become the design's texts on this window.
    ConversationView view_{*this};
    ProgressWatch progress_;
    bool stallShown_ = false;
    std::array<std::string, 2> fileNames_;

    void boardEnded(const BoardEnd& end);

    BoardOutcome boardOutcome_;
    std::function<void(const QString&, const QString&)> notify_;
    // The port and the Flash file named on the command line, or empty.
    std::string namedPort_;
    QString namedFlashFile_;
    std::unique_ptr<OperatorDialogs> ownDialogs_;
    OperatorDialogs* dialogs_;
    std::string settingsFileName_;
    // The per-user folder that the first write of the settings makes, or empty.
    std::string settingsFolderToMake_;
    // The settings' usb: port name and the port it stood for at start.
    std::optional<std::pair<std::string, std::string>> savedUsbPort_;
    IniFile::Writer settingsWriter_;
    FlashFileWatch* flashFileWatch_ = nullptr;
    // Each file box: a file chosen while the box was cleared waits to be read.
    std::array<bool, 2> chosenFileWaits_{false, false};
    QLabel* hintPanel_ = nullptr;
    QLabel* creditPanel_ = nullptr;
    // Shared with the receive thread, which may still hold it after the window is gone.
    std::shared_ptr<Programmer> core_;
    std::shared_ptr<PassHandover> handover_;
    std::unique_ptr<PortConnection> port_;
    bool destroyed_ = false;
    // Each file box's name as bytes, and the text it was shown as.
    std::array<std::string, 2> fileBoxNames_;
    std::array<QString, 2> fileBoxTexts_;
};

}  // namespace corvexia
