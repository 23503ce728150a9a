#include "ui/Umain/main_window.h"

#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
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
#include <QStatusTipEvent>
#include <QTimer>
#include <QUrl>

#include "protocol/commands.h"
#include "protocol/stand_ins.h"
#include "protocol/tick_clock.h"
#include "serial/usb_ports.h"
#include "settings/program_settings.h"
#include "settings/settings_path.h"
#include "ui/Uabout/about_box.h"
#include "ui/Ulockbits/lock_bits_dialog.h"
#include "ui/Umain/desktop_notification.h"
#include "ui/Umain/flash_file_watch.h"
#include "ui/Umain/gauge_widget.h"
#include "ui/Umain/message_list.h"
#include "ui/Umain/operator_dialogs.h"
#include "ui/Umain/window_shortcuts.h"
#include "ui/design_colors.h"
#include "ui/display/port_messages.h"
#include "ui/main_thread_handover.h"
#include "ui/speed_box.h"
#include "ui/ui_fonts.h"
#include "ui/window_placement.h"

namespace corvexia {

namespace {

// Texts are 8-bit in the system's code page, as the core keeps them.
QString toQString(const std::string& text) {
    // The length is passed along, so the text needs no terminator and isn't cut at a zero byte.
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}
// Characters that the local encoding lacks don't survive this, so it serves the port name and the
// window title; file names go through fileNameBytes.
std::string toStdString(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// File names are bytes, kept as they are; a box shows them as the system decodes them.
QString fileNameText(const std::string& name) {
    return QFile::decodeName(QByteArray::fromStdString(name));
}
// Gives back the original bytes only if they decoded to text without loss. FileBoxText therefore
// prefers the stored bytes while the row is unedited.
std::string fileNameBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

constexpr int WindowFontSize = 11;
constexpr int GroupCaptionSize = 13;
constexpr int GroupControlSize = 12;
// The two status bar panels have fixed widths, 425 + 100 = 525 pixels, which fit in the 697 of the
// client area.
constexpr int HintPanelWidth = 425;
constexpr int CreditPanelWidth = 100;
constexpr const char* CreditText = "Corvexia project";

// The core needs a link and a lock-bits selection from its first moment; the port and
// the lock bits dialog take their places during start-up.
SilentLink noLink;
DefaultLockBits firstItems;

// Lives to the end of the program: a core still held by a receive thread may use it.
TickClock& tickClock() {
    // Made at the first call; each later call returns the same clock.
    static SteadyTickClock clock;
    return clock;
}

// The port box lists the ports again just before its list opens: the operator is about to
// choose, and an adapter plugged in a moment ago should be there.
class PortComboBox final : public QComboBox {
public:
    // beforePopup must hold a callable: an empty std::function would throw from showPopup, outside
    // guarded.
    PortComboBox(QWidget* parent, std::function<void()> beforePopup)
        : QComboBox(parent), beforePopup_(std::move(beforePopup)) {}
    void showPopup() override {
        // The list is refilled before the base class opens it, so the popup is laid out for the
        // new items.
        beforePopup_();
        QComboBox::showPopup();
    }

private:
    std::function<void()> beforePopup_;
};

// What the system tells of a port beyond its name: the adapter, its serial number and the
// device's other names.
QString portToolTip(const PortInfo& port) {
    // Empty parts leave no blank line. A port with nothing known gives an empty string, and
    // SetPortItems then sets no tip.
    QStringList lines;
    if (!port.description.empty()) lines << toQString(port.description);
    if (!port.serialNumber.empty()) lines << "Serial number: " + toQString(port.serialNumber);
    for (const std::string& alias : port.aliases) lines << toQString(alias);
    return lines.join('\n');
}

// The first local HEX file that a drag carries, in the system's spelling, or empty: the
// first of several, as in the open-file dialog.
QString draggedHexFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && IsHexFileName(url.toLocalFile())) return QDir::toNativeSeparators(url.toLocalFile());
    return {};
}

// Returns the widget with its own type, so that a control can be created, named and assigned in
// one expression.
template <class Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

QGroupBox* makeGroup(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
    auto* group = named(new QGroupBox(caption, parent), name);
    group->setFont(arialFont(GroupCaptionSize));
    group->setGeometry(geometry);
    return group;
}

// A control inside a group: "Arial" at 12 pixels, whatever the group's caption uses.
template <class Widget>
Widget* inGroup(Widget* widget, const char* name, const QRect& geometry) {
    // The widget must already be a child of its group: the geometry then counts from the group's
    // top left corner, and the group deletes it.
    named(widget, name);
    widget->setFont(arialFont(GroupControlSize));
    widget->setGeometry(geometry);
    return widget;
}

QLabel* makeLabel(QGroupBox* group, const char* name, const QString& text, const QRect& geometry) {
    return inGroup(new QLabel(text, group), name, geometry);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
    auto* button = named(new QPushButton(caption, parent), name);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// An exception must not travel out of a handler into Qt's event loop, so it ends here as an error
// box. One that isn't a std::exception carries no readable text, and the box gets an empty string.
// dialogs_ must be set before the first use, which is why the constructor settles it first.
template <class Handler>
void TDizoMain::guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        dialogs_->ShowError(this, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        dialogs_->ShowError(this, QString());
    }
}

void TDizoMain::showFileName(FileBox box, QLineEdit* editBox, const std::string& name) {
    const auto index = static_cast<std::size_t>(box);
    fileBoxNames_[index] = name;
    fileBoxTexts_[index] = fileNameText(name);
    editBox->setText(fileBoxTexts_[index]);
    // The same text may stand for other bytes, and then the box tells no change.
    if (box == FileBox::Eeprom) core_->SetEepromFilePath(name);
}

// An empty Environment selects the real dialogs, settings file and serial ports.
TDizoMain::TDizoMain() : TDizoMain(Environment{}) {}

SettingsLocation TDizoMain::ProgramSettingsLocation() {
    // In the system's own spelling, as the error that names it shows it.
    return SystemSettingsLocation(fileNameBytes(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())));
}

TDizoMain::TDizoMain(Environment environment)
    : QWidget(nullptr),
      notify_(std::move(environment.notify)),
      namedPort_(std::move(environment.portName)),
      namedFlashFile_(std::move(environment.flashFile)),
      dialogs_(environment.dialogs),
      settingsFileName_(std::move(environment.settingsFileName)),
      settingsWriter_(std::move(environment.settingsWriter)) {
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtOperatorDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    if (settingsFileName_.empty()) {
        const SettingsLocation location = ProgramSettingsLocation();
        settingsFileName_ = location.fileName;
        settingsFolderToMake_ = location.folderToMake;
    }

    core_ = std::make_shared<Programmer>(*this, noLink, tickClock(), firstItems);
    handover_ = std::make_shared<MainThreadHandover>();
    PortBackend backend = environment.portBackend ? std::move(*environment.portBackend) : PortBackend::System();
    // A port the operator has named (the simulated target, a socat link, a port the
    // system's list lacks) joins the list whether or not the system would offer it; one
    // that does not open then says why, as a listed one does.
    backend.unlistedPortJoinsList = [this, joins = std::move(backend.unlistedPortJoinsList)](const std::string& name) {
        return (!namedPort_.empty() && name == namedPort_) || joins(name);
    };
    port_ = std::make_unique<PortConnection>(core_, *this, handover_, std::move(backend));

    flashFileWatch_ = new FlashFileWatch([this] { return flashFileMayBeRead(); },
                                         [this] { guarded([this] { loadFlashHex(false); }); }, this);
    if (!notify_)
        notify_ = [this](const QString& summary, const QString& body) { ShowDesktopNotification(this, summary, body); };
    createControls();
    connectHandlers();
    AddWindowShortcuts(*this);
    if (environment.created) environment.created(*this);
    guarded([this] { FormCreate(); });
    if (!namedFlashFile_.isEmpty()) guarded([this] { readChosenFile(FileBox::Flash); });

    LockBits = new TLockBits(this);
    core_->SetLockBitsSelection(*LockBits);

    auto* portListTimer = new QTimer(this);
    connect(portListTimer, &QTimer::timeout, this, [this] {
        // Not while the operator is looking at the list or at a message box.
        if (SerialPortComboBox->view()->isVisible() || QApplication::activeModalWidget()) return;
        refreshPortList(PortListRefresh::WhenSystemChanged);
    });
    portListTimer->start(PortListRefreshMs);

    auto* progressTimer = new QTimer(this);
    connect(progressTimer, &QTimer::timeout, this, [this] { checkProgress(); });
    progressTimer->start(std::chrono::milliseconds(TransferStallLimit) / 8);
}

// FormDestroy comes first because saving still needs the port's name and speed, the core's file
// names and the controls.
TDizoMain::~TDizoMain() {
    FormDestroy();
    // A blocking call still queued from the receive thread must find nothing of this
    // window: the core goes on alone, with silent stand-ins.
    core_->Detach();
    // Released while the window is still a complete TDizoMain, so that a call to the view during
    // the port's destruction would still find these overrides and the controls.
    port_.reset();
}

void TDizoMain::createControls() {
    setObjectName("DizoMain");
    setFont(windowFont(WindowFontSize));
    // A minimize button and the close box; no maximize button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    GroupBox1 = makeGroup(this, "GroupBox1", "File to be programed in the Flash", {11, 12, 676, 52});
    FlashFileLists = inGroup(new QLineEdit(GroupBox1), "FlashFileLists", {8, 25, 544, 22});
    FlashFileOpenButton = inGroup(new QPushButton("Open", GroupBox1), "FlashFileOpenButton", {575, 23, 93, 25});

    GroupBox2 = makeGroup(this, "GroupBox2", "File to be programed in the EEPROM", {11, 75, 676, 52});
    EepromFileLists = inGroup(new QLineEdit(GroupBox2), "EepromFileLists", {8, 25, 544, 22});
    EepromFileOpenButton = inGroup(new QPushButton("Open", GroupBox2), "EepromFileOpenButton", {575, 23, 93, 25});
    for (QPushButton* open : {FlashFileOpenButton, EepromFileOpenButton}) open->setAutoDefault(false);
    // A HEX file dropped on a row is the window's to take, not text for the edit box.
    setAcceptDrops(true);
    for (QLineEdit* edit : {FlashFileLists, EepromFileLists}) edit->setAcceptDrops(false);

    // Captions at the left, boxes and values further in, one row every 30 pixels.
    constexpr int firstRow = 30;
    constexpr int rowStep = 30;
    constexpr int captionLeft = 10;
    constexpr int rowHeight = 16;
    auto rowTop = [](int row) { return firstRow + row * rowStep; };

    GroupBox3 = makeGroup(this, "GroupBox3", "Serial Port Setup", {11, 145, 188, 190});
    Label1 = makeLabel(GroupBox3, "Label1", "CommPort", {captionLeft, rowTop(0), 70, rowHeight});
    SerialPortComboBox = inGroup(new PortComboBox(GroupBox3, [this] { refreshPortList(PortListRefresh::Full); }),
                                 "SerialPortComboBox", {82, rowTop(0) - 3, 93, 22});
    Label2 = makeLabel(GroupBox3, "Label2", "BaudRate", {captionLeft, rowTop(1), 70, rowHeight});
    BaudRateComboBox = inGroup(new QComboBox(GroupBox3), "BaudRateComboBox", {82, rowTop(1) - 3, 93, 22});
    for (const std::int32_t speed : BaudRateTable) BaudRateComboBox->addItem(QString::number(speed) + "bps");
    BaudRateComboBox->setCurrentIndex(DefaultBaudRateIndex);

    GroupBox4 = makeGroup(this, "GroupBox4", "Target Information", {218, 145, 188, 190});
    const std::array<std::pair<const char*, const char*>, 5> captions{{{"Label3", "Device :"},
                                                                       {"Label4", "PageSize :"},
                                                                       {"Label5", "BootSize :"},
                                                                       {"Label6", "FlashSize :"},
                                                                       {"Label7", "EEpromSize :"}}};
    std::array<QLabel*, 5> captionLabels{};
    for (int row = 0; row < 5; ++row)
        captionLabels[row] =
            makeLabel(GroupBox4, captions[row].first, captions[row].second, {captionLeft, rowTop(row), 88, rowHeight});
    Label3 = captionLabels[0];
    Label4 = captionLabels[1];
    Label5 = captionLabels[2];
    Label6 = captionLabels[3];
    Label7 = captionLabels[4];
    const std::array<const char*, 5> valueNames{"Label8", "Label9", "Label10", "Label11", "Label12"};
    std::array<QLabel*, 5> valueLabels{};
    for (int row = 0; row < 5; ++row) {
        QLabel* value = makeLabel(GroupBox4, valueNames[row], "xxxx", {100, rowTop(row), 86, rowHeight});
        value->setFont(arialFont(GroupControlSize, true));
        SetDesignTextColor(*value, Qt::blue);
        valueLabels[row] = value;
    }
    Label8 = valueLabels[0];
    Label9 = valueLabels[1];
    Label10 = valueLabels[2];
    Label11 = valueLabels[3];
    Label12 = valueLabels[4];

    GroupBox9 = makeGroup(this, "GroupBox9", "Message", {423, 145, 265, 488});
    GroupBox9->setFont(arialFont(GroupCaptionSize, true));
    SetDesignTextColor(*GroupBox9, Qt::red);
    Message = inGroup(new MessageList(GroupBox9), "Message", {8, 24, 249, 456});
    Message->setAccessibleName("Message");
    Message->saveAs = [this] { guarded([this] { SaveMessages(); }); };
    // The red is the caption's only: the lines keep the ordinary text colour.
    QPalette plain = Message->palette();
    plain.setColor(QPalette::WindowText, QGuiApplication::palette().color(QPalette::WindowText));
    Message->setPalette(plain);

    GroupBox5 = makeGroup(this, "GroupBox5", "Programming Code", {11, 344, 188, 105});
    FlashProgram = inGroup(new QCheckBox("Flash", GroupBox5), "FlashProgram", {16, 22, 160, 20});
    EepromProgram = inGroup(new QCheckBox("EEPROM", GroupBox5), "EepromProgram", {16, 48, 160, 20});
    LockBitProgram = inGroup(new QCheckBox("Lock bits", GroupBox5), "LockBitProgram", {16, 74, 160, 20});

    GroupBox6 = makeGroup(this, "GroupBox6", "Target Board", {218, 344, 188, 105});
    TargetBoard1 = inGroup(new QRadioButton("Board 1 (default)", GroupBox6), "TargetBoard1", {16, 30, 160, 20});
    TargetBoard2 = inGroup(new QRadioButton("Board 2", GroupBox6), "TargetBoard2", {16, 60, 160, 20});

    GroupBox7 = makeGroup(this, "GroupBox7", "Status", {11, 464, 395, 49});
    Status = inGroup(new QLineEdit(GroupBox7), "Status", {8, 23, 380, 21});

    GroupBox8 = makeGroup(this, "GroupBox8", "Progress", {11, 526, 395, 49});
    Progress = inGroup(new TCGauge(GroupBox8), "Progress", {8, 23, 380, 21});

    LockBitButton = makeButton(this, "LockBitButton", "LockBit", {11, 593, 85, 40});
    ResetButton = makeButton(this, "ResetButton", "Reset", {105, 593, 85, 40});
    AboutButton = makeButton(this, "AboutButton", "About", {199, 593, 85, 40});
    ExitButton = makeButton(this, "ExitButton", "Exit", {322, 593, 85, 40});

    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setGeometry(0, 647, ClientWidth, 26);
    StatusBar1->setSizeGripEnabled(false);
    hintPanel_ = named(new QLabel(StatusBar1), "StatusBar1Panel0");
    hintPanel_->setFixedWidth(HintPanelWidth);
    creditPanel_ = named(new QLabel(CreditText, StatusBar1), "StatusBar1Panel1");
    creditPanel_->setFixedWidth(CreditPanelWidth);
    creditPanel_->setAlignment(Qt::AlignCenter);
    for (QLabel* panel : {hintPanel_, creditPanel_}) panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addWidget(hintPanel_);
    StatusBar1->addWidget(creditPanel_);
}

void TDizoMain::connectHandlers() {
    auto bind = [this](QAbstractButton* button, void (TDizoMain::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    bind(ResetButton, &TDizoMain::ResetButtonClick);
    bind(LockBitButton, &TDizoMain::LockBitButtonClick);
    bind(AboutButton, &TDizoMain::AboutButtonClick);
    bind(ExitButton, &TDizoMain::ExitButtonClick);
    bind(FlashProgram, &TDizoMain::FlashProgramClick);
    bind(EepromProgram, &TDizoMain::EepromProgramClick);
    bind(LockBitProgram, &TDizoMain::LockBitProgramClick);
    bind(TargetBoard1, &TDizoMain::TargetBoard1Click);
    bind(TargetBoard2, &TDizoMain::TargetBoard2Click);
    bind(FlashFileOpenButton, &TDizoMain::FlashFileOpenButtonClick);
    bind(EepromFileOpenButton, &TDizoMain::EepromFileOpenButtonClick);
    // Only the operator's choices count as changes, not the port code's own selections;
    // choosing the item already shown reconnects too.
    connect(SerialPortComboBox, &QComboBox::activated, this,
            [this] { guarded([this] { SerialPortComboBoxChange(); }); });
    connect(BaudRateComboBox, &QComboBox::activated, this, [this] { guarded([this] { BaudRateComboBoxChange(); }); });
    // The target's EEPROM request reads the file the row names at that moment.
    connect(EepromFileLists, &QLineEdit::textChanged, this,
            [this] { core_->SetEepromFilePath(fileBoxBytes(FileBox::Eeprom)); });
    for (QComboBox* box : {SerialPortComboBox, BaudRateComboBox}) {
        box->installEventFilter(this);
        box->view()->installEventFilter(this);
    }
}

void TDizoMain::FormCreate() {
    setFixedSize(ClientWidth, ClientHeight);

    // No tab stop; a click gives it the keys, for Ctrl+C.
    Message->setFocusPolicy(Qt::ClickFocus);
    Message->setFrameStyle(QFrame::Box | QFrame::Plain);

    Status->setReadOnly(true);
    Status->setFocusPolicy(Qt::NoFocus);
    StatusDefaultColor = Status->palette().color(QPalette::Text).rgba();

    Progress->SetMaxValue(100);
    Progress->SetProgress(0);
    Progress->SetShowText(false);

    // Hints go to the status bar only (see event()); no control has a pop-up tip.
    FlashFileLists->setStatusTip("Filename of Flash data file to be programmed on bootload");
    EepromFileLists->setStatusTip("Filename of EEPROM data file to be programmed on bootload");
    FlashFileOpenButton->setStatusTip("Open Flash data file to be programmed");
    EepromFileOpenButton->setStatusTip("Open EEPROM data file to be programmed");
    Message->setStatusTip("Application Status Information");
    SerialPortComboBox->setStatusTip("Select CommPort to connect target");
    BaudRateComboBox->setStatusTip("Select Communication speed");
    FlashProgram->setStatusTip("Enable flash programming on bootload");
    EepromProgram->setStatusTip("Enable EEPROM programming on bootload");
    LockBitProgram->setStatusTip("Enable lock bit programming on bootload");
    ResetButton->setStatusTip(
        "Send a reset string on the commport, could be use to reset your AVR MCU, string is RESET");
    LockBitButton->setStatusTip("Boot Loader Lock Bits");
    Status->setStatusTip("Status of the application");
    Progress->setStatusTip("Display progress indicator of Flash/EEPROM programming");

    LoadSettings();

    FlashProgram->setChecked(true);
    FlashProgramClick();
    TargetBoard1->setChecked(true);
    TargetBoard1Click();
    core_->ClearTransferFlags();

    showConnectOutcome(port_->ConnectPort());
    // The Flash file is checked and read at start only on an open port; one named on the
    // command line is read after start-up, as one chosen in the dialog.
    if (port_->PortOpen() && namedFlashFile_.isEmpty()) loadFlashHex(false);
}

void TDizoMain::FormDestroy() {
    // The flag is set before the work, so a second call does nothing. Closing and saving are
    // guarded separately: a failure to close the port doesn't cost the operator the settings.
    if (destroyed_) return;
    destroyed_ = true;
    guarded([this] { port_->ClosePort(); });
    guarded([this] { SaveSettings(); });
}

void TDizoMain::LoadSettings() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(OuterWidth, OuterHeight);
    // Integer division rounds toward zero: a screen smaller than the window gives a
    // negative default, used as it is.
    const int defaultTop = (screenSize.height() - OuterHeight) / 2;
    const int defaultLeft = (screenSize.width() - OuterWidth) / 2;

    BaudRateComboBox->setCurrentIndex(DefaultBaudRateIndex);
    ProgramSettings current;
    current.top = defaultTop;
    current.left = defaultLeft;
    current.port = port_->Settings().portName;
    current.baudRateItemIndex = BaudRateComboBox->currentIndex();
    current.flashFile = FileName(FileBox::Flash);
    current.eepromFile = FileName(FileBox::Eeprom);
    current.resetText = DefaultResetString;
    const ProgramSettings read = ReadProgramSettings(IniFile(settingsFileName_), std::move(current));
    move(x(), read.top);
    move(read.left, y());
    setWindowTitle(toQString(VersionText));
    // An index the speed box does not have selects 115200 bps, which the port then uses
    // and the settings get back at the end.
    const int speedIndex = BaudRateIndexValid(read.baudRateItemIndex) ? read.baudRateItemIndex : DefaultBaudRateIndex;
    BaudRateComboBox->setCurrentIndex(speedIndex);
    // A port named by its adapter's USB identity opens as that adapter's port; a saved one
    // is saved back as it was while it stands for the same port.
    const std::string givenPort = namedPort_.empty() ? read.port : namedPort_;
    const std::string portName = PortNameForSaved(givenPort, usbSerialPorts());
    if (portName != givenPort && namedPort_.empty()) savedUsbPort_ = {givenPort, portName};
    port_->SetSettings({portName, BaudRateForIndex(speedIndex)});
    const std::string flashFile = namedFlashFile_.isEmpty() ? read.flashFile : fileNameBytes(namedFlashFile_);
    fileNames_[static_cast<std::size_t>(FileBox::Flash)] = flashFile;
    showFileName(FileBox::Flash, FlashFileLists, flashFile);
    fileNames_[static_cast<std::size_t>(FileBox::Eeprom)] = read.eepromFile;
    showFileName(FileBox::Eeprom, EepromFileLists, read.eepromFile);
    core_->SetResetString(read.resetText);
}

void TDizoMain::SaveSettings() {
    // A failure shows as the first key that can't be written.
    std::error_code ignored;
    if (!settingsFolderToMake_.empty()) std::filesystem::create_directories(settingsFolderToMake_, ignored);
    IniFile ini(settingsFileName_, settingsWriter_);
    ProgramSettings settings;
    settings.top = y();
    settings.left = x();
    settings.caption = toStdString(windowTitle());
    settings.port = port_->Settings().portName;
    if (savedUsbPort_ && savedUsbPort_->second == settings.port) settings.port = savedUsbPort_->first;
    settings.baudRateItemIndex = BaudRateComboBox->currentIndex();
    settings.baudRate = port_->Settings().baudRate;
    settings.flashFile = FileName(FileBox::Flash);
    settings.eepromFile = FileName(FileBox::Eeprom);
    settings.resetText = core_->ResetString();
    if (!WriteProgramSettings(ini, settings))
        dialogs_->ShowError(this, "Unable to write to " + fileNameText(settingsFileName_));
}

QString TDizoMain::StatusPanelText(int panel) const {
    // A panel number other than 0 or 1 gives an empty string.
    return panel == 0 ? hintPanel_->text() : panel == 1 ? creditPanel_->text() : QString();
}

bool TDizoMain::event(QEvent* event) {
    // Qt sends a control's status tip up to its window when the mouse enters the control
    // and an empty one when it leaves; panel 0 shows it.
    if (event->type() == QEvent::StatusTip) {
        ShowAppHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QWidget::event(event);
}

// Keeps typed characters from the two combo boxes, which would otherwise jump to a matching item.
// Typing 5 over the speed box is printable, the handler returns '\0', and the event ends here
// instead of selecting 57600bps. Arrow keys, Enter and Escape have no printable text, so they pass
// on and still work the list.
bool TDizoMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const bool portBox = watched == SerialPortComboBox || watched == SerialPortComboBox->view();
        const bool speedBox = watched == BaudRateComboBox || watched == BaudRateComboBox->view();
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        if ((portBox || speedBox) && !typed.isEmpty() && typed.front().isPrint()) {
            const char key = typed.front().toLatin1();
            const char kept = portBox ? SerialPortComboBoxKeyPress(key) : BaudRateComboBoxKeyPress(key);
            // Returning true stops the event before the box or its list sees it.
            if (kept == '\0') return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TDizoMain::ShowAppHint(const QString& hint) {
    hintPanel_->setText(hint);
}

void TDizoMain::ResetButtonClick() {
    core_->ResetTarget();
}

void TDizoMain::LockBitButtonClick() {
    // Centred again at each opening, since the window may have moved. The same dialog object is
    // reused because the core holds it as its lock-bits selection.
    placeCentredOn(*LockBits, this);
    LockBits->exec();
}

void TDizoMain::AboutButtonClick() {
    // exec returns only when the box is closed, so it can live on the stack.
    Tabout about(VersionText, this);
    about.exec();
}

// Takes the same path as the close box. The settings are saved by the destructor, not here.
void TDizoMain::ExitButtonClick() {
    close();
}

// The core must learn the new state first: readChosenFile asks it whether Flash is enabled before
// it reads a waiting file.
void TDizoMain::FlashProgramClick() {
    core_->SetFlashEnabled(FlashProgram->isChecked());
    readWaitingChosenFile(FileBox::Flash);
}
void TDizoMain::EepromProgramClick() {
    core_->SetEepromEnabled(EepromProgram->isChecked());
    readWaitingChosenFile(FileBox::Eeprom);
}
void TDizoMain::LockBitProgramClick() {
    core_->SetLockBitsEnabled(LockBitProgram->isChecked());
}
void TDizoMain::TargetBoard1Click() {
    TargetBoard = {true, false};
}
void TDizoMain::TargetBoard2Click() {
    TargetBoard = {false, true};
}

bool TDizoMain::SelectHexFile(FileBox box, QLineEdit* editBox) {
    const QStringList chosen = dialogs_->ChooseHexFiles(this);
    // Cancelling leaves the core's file name and the row as they were.
    if (chosen.isEmpty()) return false;
    takeChosenFile(box, editBox, chosen.front());
    return true;
}

void TDizoMain::takeChosenFile(FileBox box, QLineEdit* editBox, const QString& path) {
    const std::string name = fileNameBytes(path);
    fileNames_[static_cast<std::size_t>(box)] = name;
    showFileName(box, editBox, name);
}

void TDizoMain::OpenFlashFile(const QString& path) {
    guarded([&] {
        takeChosenFile(FileBox::Flash, FlashFileLists,
                       QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path))));
        readChosenFile(FileBox::Flash);
    });
}

void TDizoMain::ChoosePort(const std::string& name) {
    namedPort_ = name;
    guarded([&] { showConnectOutcome(port_->Reconnect({name, port_->Settings().baudRate})); });
}

void TDizoMain::readChosenFile(FileBox box) {
    // With its box cleared the reader reads nothing: the file is read once the box is
    // ticked, so that the image is the one the row shows.
    const bool enabled = box == FileBox::Flash ? core_->FlashEnabled() : core_->EepromEnabled();
    chosenFileWaits_[static_cast<std::size_t>(box)] = !enabled;
    if (!enabled) return;
    if (box == FileBox::Flash)
        loadFlashHex(true);
    else
        core_->LoadEepromHex(fileBoxBytes(FileBox::Eeprom), true);
}

void TDizoMain::readWaitingChosenFile(FileBox box) {
    if (chosenFileWaits_[static_cast<std::size_t>(box)]) readChosenFile(box);
}

void TDizoMain::loadFlashHex(bool fromDialog) {
    core_->LoadFlashHex(fileBoxBytes(FileBox::Flash), fromDialog);
    flashFileWatch_->Watch(fileNameText(FileName(FileBox::Flash)));
}

bool TDizoMain::flashFileMayBeRead() const {
    // Read during a transfer too: the core keeps the transfer's image to its end and
    // sends the new one from the next request, even when the target was reset by hand in
    // the middle and its transfer never ended.
    return core_->FlashEnabled();
}

void TDizoMain::HexFileDropped(const QPoint& position, const QString& path) {
    // Both the point and the group's geometry are in window coordinates. The EEPROM row covers x
    // from 11 to 686 and y from 75 to 126, so a drop at (100, 90) is for EEPROM, while one at
    // (100, 70), between the rows, is for Flash.
    const FileBox box = GroupBox2->geometry().contains(position) ? FileBox::Eeprom : FileBox::Flash;
    takeChosenFile(box, box == FileBox::Flash ? FlashFileLists : EepromFileLists, path);
    readChosenFile(box);
}

void TDizoMain::FlashFileOpenButtonClick() {
    if (SelectHexFile(FileBox::Flash, FlashFileLists)) readChosenFile(FileBox::Flash);
}

void TDizoMain::EepromFileOpenButtonClick() {
    if (SelectHexFile(FileBox::Eeprom, EepromFileLists)) readChosenFile(FileBox::Eeprom);
}

// Qt sends the moves and the drop only if the drag is accepted here, so a drag without a local HEX
// file is turned away at the edge.
void TDizoMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!draggedHexFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

// The test doesn't look at the position: the whole window takes the drop, and HexFileDropped
// decides which row it is for.
void TDizoMain::dragMoveEvent(QDragMoveEvent* event) {
    if (!draggedHexFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TDizoMain::dropEvent(QDropEvent* event) {
    const QString path = draggedHexFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    guarded([&] { HexFileDropped(event->position().toPoint(), path); });
}

void TDizoMain::refreshPortList(PortListRefresh how) {
    guarded([&] {
        if (const auto listing = port_->RefreshPortList(how)) showPortListing(*listing);
    });
}

void TDizoMain::showPortListing(const PortListing& listing) {
    SerialPortComboBox->clear();
    for (const PortInfo& item : listing.items) {
        SerialPortComboBox->addItem(toQString(item.name));
        const QString tip = portToolTip(item);
        if (!tip.isEmpty()) SerialPortComboBox->setItemData(SerialPortComboBox->count() - 1, tip, Qt::ToolTipRole);
    }
    SerialPortComboBox->setCurrentIndex(listing.selected);
}

void TDizoMain::showConnectOutcome(const ConnectOutcome& outcome) {
    showPortListing(outcome.listing);
    for (const PortMessage& message : PortMessages(outcome.open)) {
        const QString text = toQString(message.text);
        switch (message.kind) {
            case PortMessage::Captioned:
                dialogs_->ShowCaptionedMessage(this, text, toQString(message.caption));
                break;
            case PortMessage::ErrorDialog:
                dialogs_->ShowErrorDialog(this, text);
                break;
            case PortMessage::Plain:
                dialogs_->ShowPlainMessage(this, text);
                break;
        }
    }
}

// A change of port or speed: close, wait, connect again with the new choice.
void TDizoMain::SerialPortComboBoxChange() {
    showConnectOutcome(port_->Reconnect({toStdString(SerialPortComboBox->currentText()), port_->Settings().baudRate}));
}

void TDizoMain::BaudRateComboBoxChange() {
    showConnectOutcome(
        port_->Reconnect({port_->Settings().portName, BaudRateForIndex(BaudRateComboBox->currentIndex())}));
}

// '\0' tells eventFilter to swallow the character; returning the key itself would let it through.
char TDizoMain::SerialPortComboBoxKeyPress(char) {
    return '\0';
}
char TDizoMain::BaudRateComboBoxKeyPress(char) {
    return '\0';
}

void TDizoMain::SaveMessages() {
    const QString path = dialogs_->ChooseTextFileToSave(this);
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
        file.write(Message->allText().toUtf8()) < 0 || !file.flush())
        dialogs_->ShowError(this, "Unable to write to " + path + ": " + file.errorString());
}

// Like the other overrides below, this touches widgets directly and changes no thread, so it must
// be called on the main thread.
void TDizoMain::AddMessage(const std::string& text) {
    Message->addLine(toQString(text));
}

void TDizoMain::ClearMessages() {
    Message->clear();
}

void TDizoMain::SetStatus(const std::string& text, StatusColor color) {
    QPalette palette = Status->palette();
    palette.setColor(QPalette::Text, color == StatusColor::Default ? QColor::fromRgba(StatusDefaultColor)
                                                                   : ReadableColor(Qt::red, palette));
    Status->setPalette(palette);
    Status->setText(toQString(text));
}

void TDizoMain::SetGaugeShowText(bool show) {
    Progress->SetShowText(show);
}
void TDizoMain::SetGaugeProgress(int position) {
    Progress->SetProgress(position);
}
void TDizoMain::SetGaugeMaxValue(int maximum) {
    Progress->SetMaxValue(maximum);
}

void TDizoMain::SetTargetInfo(TargetField field, const std::string& text) {
    // The value of field is the index, so TargetField must run from 0 to 4 in this order: device,
    // page size, boot size, Flash size, EEPROM size.
    const std::array<QLabel*, 5> fields{Label8, Label9, Label10, Label11, Label12};
    fields[static_cast<std::size_t>(field)]->setText(toQString(text));
}

std::string TDizoMain::fileBoxBytes(FileBox box) const {
    const auto index = static_cast<std::size_t>(box);
    const QString text = (box == FileBox::Flash ? FlashFileLists : EepromFileLists)->text();
    // Untouched since it was shown: the very bytes it came from.
    if (text == fileBoxTexts_[index]) return fileBoxNames_[index];
    return fileNameBytes(text);
}

// The text is converted and copied into the lambda now, as the caller's string may be gone when
// the box opens. If the window is destroyed first, Qt drops the call.
void TDizoMain::ReportError(const std::string& text) {
    // The dispatcher may be the caller, with the target waiting for its answer: the box
    // opens once the call has returned.
    QTimer::singleShot(0, this, [this, message = toQString(text)] { dialogs_->ShowError(this, message); });
}

void TDizoMain::Notify(const ConversationEvent& event) {
    // The row's file is the one its reader last checked, whatever was there.
    if (const auto* checked = std::get_if<conversation::HexFileChecked>(&event))
        fileNames_[static_cast<std::size_t>(checked->file == HexFileKind::Flash ? FileBox::Flash : FileBox::Eeprom)] =
            checked->path;
    view_.Notify(event);
    watchProgress(event);
    if (const auto end = boardOutcome_.Note(event)) boardEnded(*end);
}

void TDizoMain::watchProgress(const ConversationEvent& event) {
    const auto now = ProgressWatch::Clock::now();
    const bool step = progress_.Note(event, now);
    if (std::holds_alternative<conversation::TransferStarted>(event)) progress_.Start(now);
    if (!core_->Transfer().Active()) {
        progress_.Stop();
        stallShown_ = false;
    } else if (step && stallShown_) {
        // The transfer has moved on again.
        stallShown_ = false;
        SetStatus(ProgrammingText, StatusColor::Default);
    }
}

void TDizoMain::checkProgress() {
    if (stallShown_) return;
    if (const auto stall = progress_.Stalled(ProgressWatch::Clock::now(), TransferStallLimit)) {
        stallShown_ = true;
        SetStatus(StallText(*stall, TransferStallLimit, true), StatusColor::Error);
    }
}

void TDizoMain::PortLost(const std::string& port, const std::string& reason) {
    const std::string text = PortLostText(port, reason);
    AddMessage(text);
    port_->ClosePort();
    // A transfer cut off is no progress: the status says so, the gauge stays where it
    // stopped, and the next target's acknowledgements find no transfer to move on.
    if (core_->Transfer().Active()) {
        SetStatus(text, StatusColor::Error);
        core_->ClearTransferFlags();
        progress_.Stop();
    }
    if (const auto end = boardOutcome_.PortLost(text)) boardEnded(*end);
}

void TDizoMain::PassFailed(const std::string& what) {
    ReportError("Answering the target failed: " + what);
}

void TDizoMain::boardEnded(const BoardEnd& end) {
    if (isActiveWindow()) return;
    const QString board = (Label8->text() == "xxxx" ? QStringLiteral("The board") : Label8->text()) + " on " +
                          toQString(port_->Settings().portName);
    if (end.programmed)
        notify_(QStringLiteral("Board programmed"), board + " is programmed.");
    else
        notify_(QStringLiteral("Board failed"), board + " failed: " + toQString(end.reason));
}

}  // namespace corvexia
