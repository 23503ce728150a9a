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
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>

#include "protocol/commands.h"
#include "tools/bench/bench_rig.h"
#include "ui/Umain/main_window.h"
#include "ui/Umain/message_list.h"

namespace {

using namespace corvexia;

constexpr int Baud = 115200;
constexpr double ByteMs = 10.0 * 1000.0 / Baud;
constexpr double FlashWriteMs = 4.5;   // t_WD_FLASH, one 256-byte SPM page per record
constexpr double EepromWriteMs = 8.5;  // t_WD_EEPROM
constexpr int FlashPages = FlashPageLimit;
constexpr int EepromBytes = EepromRecordCapacity;
constexpr int AcknowledgementBytes = 1;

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
    // Each image seeded by its size.
    constexpr int FlashBytes = FlashPages * int(FlashPageSize);
    const QByteArray flash = bench::randomBytes(FlashBytes, FlashBytes);
    const QByteArray eeprom = bench::randomBytes(EepromBytes, EepromBytes);
    if (!bench::writeHex(dir.path(), "flash", flash, 3) || !bench::writeHex(dir.path(), "eeprom", eeprom, 2)) {
        std::fprintf(stderr, "corvexia-bench: cannot make the images (srec_cat)\n");
        return 1;
    }
    const QString link = dir.path() + "/port";

    // A boot section of 512 words leaves every page the host can send to the application.
    // The target busy-waits, as a chip does, so that its own wake-ups are not counted
    // against the host; on a busy machine it sleeps, at real-time priority where that is
    // allowed, for the same reason.
    QProcess target;
    QByteArray targetOutput;
    if (!bench::startTarget(target, argv[1],
                            {"--device",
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
                             "--busy-wait",
                             "--realtime"},
                            "corvexia-bench", targetOutput))
        return 1;

    const QString settings = dir.path() + "/corvexia.INI";
    if (!bench::writeSettings(settings, link, dir.path() + "/flash.hex", dir.path() + "/eeprom.hex",
                              "BaudRate ItemIndex=4\n"))
        return 1;

    bench::PrintedDialogs dialogs;
    TDizoMain::Environment environment;
    environment.dialogs = &dialogs;
    environment.settingsFileName = settings.toStdString();
    auto window = std::make_unique<TDizoMain>(std::move(environment));
    // Ticked before the event loop runs, so before the target's first byte is answered.
    window->EepromProgram->click();

    // The window's own event loop, which sleeps until an event comes, runs until the target
    // ends. A loop of processEvents() calls would return at once whenever nothing is pending
    // and keep a core busy of its own: on a busy machine the receive thread then waits behind
    // it for the scheduler's tick after every hand-over.
    {
        QEventLoop loop;
        QObject::connect(&target, &QProcess::readyReadStandardOutput, &loop,
                         [&] { targetOutput += target.readAllStandardOutput(); });
        QObject::connect(&target, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);
        if (target.state() != QProcess::NotRunning) loop.exec();
    }
    targetOutput += target.readAllStandardOutput();
    application.processEvents();
    const int flashMs = loggedMs(window->Message, "All Done in : ");
    const int eepromMs = loggedMs(window->Message, "EEPROM Program Done in : ");
    window.reset();

    QFile summaryFile(dir.path() + "/summary.json");
    summaryFile.open(QIODevice::ReadOnly);
    const QJsonObject run = QJsonDocument::fromJson(summaryFile.readAll()).object();
    const QJsonObject summary = run["conversations"].toArray().last().toObject();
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
    // No on an idle machine, where the target spins instead of sleeping.
    std::printf("  simulated target slept at real-time priority: %s\n", run["real_time"].toBool() ? "yes" : "no");
    std::printf("  target holds both images: %s; conversation clean: %s\n", held ? "yes" : "NO", clean ? "yes" : "NO");
    return held && clean && flashMs >= 0 && eepromMs >= 0 ? 0 : 1;
}
