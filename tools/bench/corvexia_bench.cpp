// Programs a full ATmega128 (504 Flash pages, 4096 EEPROM bytes) through the simulated
// target at 115200 bit/s with its timing model on, with the main window of Corvexia in
// this process, and prints how close each transfer comes to what the line and the part
// allow: the records and acknowledgements on the wire plus the part's write times.
//
// The receive path is the one CORVEXIA_STRICT_TIMING selects; make bench runs both, and the
// default one again with every core of the machine busy.
//   corvexia-bench PATH-TO-corvexia-target [CONDITION]   (CONDITION is printed with the figures)
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "protocol/commands.h"
#include "ui/Umain/main_window.h"
#include "ui/Umain/message_list.h"
#include "ui/Umain/operator_dialogs.h"

namespace {

using namespace corvexia;

constexpr int Baud = 115200;
constexpr double ByteMs = 10.0 * 1000.0 / Baud;
constexpr double FlashWriteMs = 4.5;   // t_WD_FLASH, one 256-byte SPM page per record
constexpr double EepromWriteMs = 8.5;  // t_WD_EEPROM
constexpr int FlashPages = FlashPageLimit;
constexpr int EepromBytes = EepromRecordCapacity;
constexpr int AcknowledgementBytes = 1;

// A box would wait for an operator nobody is: every message is printed instead.
class PrintedDialogs final : public OperatorDialogs {
public:
    void ShowCaptionedMessage(QWidget*, const QString& text, const QString&) override { print(text); }
    void ShowErrorDialog(QWidget*, const QString& text) override { print(text); }
    void ShowPlainMessage(QWidget*, const QString& text) override { print(text); }
    void ShowError(QWidget*, const QString& text) override { print(text); }
    QStringList ChooseHexFiles(QWidget*) override { return {}; }
    bool failed = false;

private:
    void print(const QString& text) {
        std::fprintf(stderr, "corvexia: %s\n", qPrintable(text));
        failed = true;
    }
};

// addressLength 3 gives the extended segment address records avr-objcopy writes for a
// Flash image; 2 gives the plain 16-bit records an EEPROM file has.
bool writeRandomHex(const QString& dir, const QString& name, int size, int addressLength, QByteArray& memory) {
    std::mt19937 random(static_cast<unsigned>(size));
    memory.resize(size);
    for (char& byte : memory) byte = static_cast<char>(random() & 0xFF);
    QFile bin(dir + "/" + name + ".bin");
    if (!bin.open(QIODevice::WriteOnly) || bin.write(memory) != size) return false;
    bin.close();
    return QProcess::execute("srec_cat", {bin.fileName(), "-binary", "-o", dir + "/" + name + ".hex", "-intel",
                                          QString("--address-length=%1").arg(addressLength)}) == 0;
}

// The elapsed milliseconds Corvexia logs at the end of a transfer.
int loggedMs(const MessageList* list, const QString& prefix) {
    for (int row = list->count() - 1; row >= 0; --row) {
        const QString line = list->text(row);
        if (line.startsWith(prefix)) return line.mid(prefix.size()).chopped(2).toInt();
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvexia-bench PATH-TO-corvexia-target [CONDITION]\n");
        return 2;
    }
    const std::string condition = argc > 2 ? std::string(", ") + argv[2] : std::string();
    const bool strict = qgetenv("CORVEXIA_STRICT_TIMING") == "1";
    QTemporaryDir dir;
    QByteArray flash, eeprom;
    if (!writeRandomHex(dir.path(), "flash", FlashPages * int(FlashPageSize), 3, flash) ||
        !writeRandomHex(dir.path(), "eeprom", EepromBytes, 2, eeprom)) {
        std::fprintf(stderr, "corvexia-bench: cannot make the images (srec_cat)\n");
        return 1;
    }
    const QString link = dir.path() + "/port";

    // A boot section of 512 words leaves every page the host can send to the application.
    // The target busy-waits, as a chip does, so that its own wake-ups are not counted
    // against the host (it sleeps again on a busy machine).
    QProcess target;
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.start(argv[1], {"--device",
                           "ATmega128",
                           "--boot-words",
                           "512",
                           "--flash",
                           "--eeprom",
                           "--baud",
                           QString::number(Baud),
                           "--conversations",
                           "1",
                           "--ping-timeout-ms",
                           "60000",
                           "--link",
                           link,
                           "--summary-json",
                           dir.path() + "/summary.json",
                           "--flash-out",
                           dir.path() + "/flash.out",
                           "--eeprom-out",
                           dir.path() + "/eeprom.out",
                           "--busy-wait"});
    QByteArray targetOutput;
    while (!targetOutput.contains("PTY ")) {
        if (!target.waitForReadyRead(5000)) {
            std::fprintf(stderr, "corvexia-bench: the simulated target did not start\n");
            return 1;
        }
        targetOutput += target.readAllStandardOutput();
    }

    QFile settings(dir.path() + "/corvexia.INI");
    if (!settings.open(QIODevice::WriteOnly)) return 1;
    settings.write(QString("[Comm]\nPort=%1\nBaudRate ItemIndex=4\n[File]\nFlash Dir=%2\nEEprom Dir=%3\n")
                       .arg(link, dir.path() + "/flash.hex", dir.path() + "/eeprom.hex")
                       .toUtf8());
    settings.close();

    PrintedDialogs dialogs;
    TDizoMain::Environment environment;
    environment.dialogs = &dialogs;
    environment.settingsFileName = settings.fileName().toStdString();
    auto window = std::make_unique<TDizoMain>(std::move(environment));
    // Ticked before the event loop runs, so before the target's first byte is answered.
    window->EepromProgram->click();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (target.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        application.processEvents(QEventLoop::AllEvents, 50);
        targetOutput += target.readAllStandardOutput();
    }
    application.processEvents();
    const int flashMs = loggedMs(window->Message, "All Done in : ");
    const int eepromMs = loggedMs(window->Message, "EEPROM Program Done in : ");
    window.reset();

    QFile summaryFile(dir.path() + "/summary.json");
    summaryFile.open(QIODevice::ReadOnly);
    const QJsonObject summary =
        QJsonDocument::fromJson(summaryFile.readAll()).object()["conversations"].toArray().last().toObject();
    const QJsonObject turnaround = summary["turnaround_ms"].toObject();
    QFile flashOut(dir.path() + "/flash.out"), eepromOut(dir.path() + "/eeprom.out");
    flashOut.open(QIODevice::ReadOnly);
    eepromOut.open(QIODevice::ReadOnly);
    const bool held = flashOut.readAll().left(flash.size()) == flash && eepromOut.readAll() == eeprom;
    const bool clean = summary["end"].toString() == "complete" && summary["errors"].toInt() == 0 &&
                       summary["unexpected_bytes"].toInt() == 0 && !dialogs.failed;

    // The wire carries each record and its acknowledgement; the part writes each record.
    const double flashLimit = FlashPages * ((PageRecordSize + AcknowledgementBytes) * ByteMs + FlashWriteMs);
    const double eepromLimit = EepromBytes * ((EepromRecordSize + AcknowledgementBytes) * ByteMs + EepromWriteMs);

    std::printf("receive path: %s%s\n", strict ? "strict (CORVEXIA_STRICT_TIMING=1)" : "default", condition.c_str());
    std::printf("  %-22s %10s %10s %7s\n", "transfer", "limit ms", "measured", "ratio");
    std::printf("  %-22s %10.1f %10d %7.4f\n", "Flash, 504 pages", flashLimit, flashMs, flashMs / flashLimit);
    std::printf("  %-22s %10.1f %10d %7.4f\n", "EEPROM, 4096 bytes", eepromLimit, eepromMs, eepromMs / eepromLimit);
    std::printf("  host turnaround ms: median %.3f, p99 %.3f, max %.3f over %d answers\n",
                turnaround["median"].toDouble(), turnaround["p99"].toDouble(), turnaround["max"].toDouble(),
                turnaround["samples"].toInt());
    std::printf("  target holds both images: %s; conversation clean: %s\n", held ? "yes" : "NO", clean ? "yes" : "NO");
    return held && clean && flashMs >= 0 && eepromMs >= 0 ? 0 : 1;
}
