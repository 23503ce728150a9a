// The soak: 1000 boards in a row through one running Corvexia (its main window, in this
// process) against the simulated target. Each board gets the Flash and EEPROM images the
// operator has just opened, two pairs in turn, so that a board that kept the last one's
// contents shows; after each, the target's memories are compared with the image sent. The
// process's memory and open descriptors are printed at the start and at the end. Then the
// limits of what a bad file or a long run may cost: the message list at line 10 and at
// line 100,000, a settings file and a HEX file of nothing but line breaks.
//   corvexia-soak PATH-TO-corvexia-target [BOARDS]   (BOARDS: 1000 unless given)
#include <dirent.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "settings/ini_file.h"
#include "tools/bench/bench_rig.h"
#include "ui/Umain/main_window.h"
#include "ui/Umain/message_list.h"

namespace {

using namespace corvexia;
using Clock = std::chrono::steady_clock;

struct Image {
    QString hex;
    QByteArray bytes;
};

// The bytes as an Intel HEX file with 16-bit addresses only, as an EEPROM file has them.
bool writeHex(const QString& dir, const QString& name, const QByteArray& bytes, Image& image) {
    image = {dir + "/" + name + ".hex", bytes};
    return bench::writeHex(dir, name, bytes, 2);
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            break;
        }
        status.ignore(4096, '\n');
    }
    return value;
}

int openDescriptors() {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(fds))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(fds);
    return count - 1;  // the listing's own
}

// The memory file holds the image at its start, 0xFF after it.
bool holds(const QString& path, const QByteArray& image) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return file.readAll().left(image.size()) == image;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds per line for adding lines with the list shown and its events run.
double addLinesMs(QApplication& application, TDizoMain& window, int lines) {
    const auto start = Clock::now();
    for (int i = 0; i < lines; ++i) {
        window.AddMessage("Auto BaudRate PING!!!");
        application.processEvents();
    }
    return msSince(start) / lines;
}

void printLimits(QApplication& application, TDizoMain& window, bench::PrintedDialogs& dialogs, const QString& dir) {
    std::printf("limits\n");
    window.show();
    window.ResetButton->click();
    const double early = addLinesMs(application, window, 200);
    while (window.Message->count() < 100000) window.AddMessage("Auto BaudRate PING!!!");
    application.processEvents();
    const double late = addLinesMs(application, window, 200);
    std::printf("  message list: %.3f ms per line from line 10, %.3f ms per line from line 100,000\n", early, late);
    // As with a screen reader listening: each line is told to it, and the selected one is
    // made an accessible item. There is no bridge here, so the bus's own time is not in it.
    QAccessible::setActive(true);
    const double told = addLinesMs(application, window, 200);
    QAccessible::setActive(false);
    std::printf("  message list with assistive tools listening: %.3f ms per line from line 100,200\n", told);
    window.ResetButton->click();

    const std::string breaks(50 << 20, '\n');
    const std::string settings = (dir + "/breaks.INI").toStdString();
    std::ofstream(settings, std::ios::binary) << breaks;
    auto start = Clock::now();
    {
        const IniFile ini(settings);
        for (const char* key : {"Top", "Left", "Port", "BaudRate ItemIndex", "Flash Dir", "EEprom Dir", "Reset"})
            ini.ReadString("Any", key, "");
    }
    const double readMs = msSince(start);
    start = Clock::now();
    {
        IniFile ini(settings);
        for (const char* key :
             {"Top", "Left", "Caption", "Port", "BaudRate ItemIndex", "BaudRate", "Flash Dir", "EEprom Dir", "Reset"})
            ini.WriteString("Any", key, "1");
    }
    std::printf("  settings file of 50 MB of line breaks: 7 keys read in %.0f ms, 9 keys written in %.0f ms\n", readMs,
                msSince(start));

    const QString hex = dir + "/breaks.hex";
    std::ofstream(hex.toStdString(), std::ios::binary) << std::string(100 << 20, '\n');
    dialogs.answers = {hex};
    start = Clock::now();
    window.FlashFileOpenButton->click();
    std::printf("  Flash HEX file of 100 MB of line breaks: \"%s\" in %.1f ms, peak RSS %ld kB\n",
                qPrintable(window.Message->text(window.Message->count() - 1)), msSince(start), residentKb());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvexia-soak PATH-TO-corvexia-target [BOARDS]\n");
        return 2;
    }
    const int boards = argc > 2 ? std::atoi(argv[2]) : 1000;
    QTemporaryDir dir;
    // An ATmega32: 16 Flash pages and 64 EEPROM bytes a board, two images of each.
    Image flash[2], eeprom[2];
    for (int i = 0; i < 2; ++i) {
        if (!writeHex(dir.path(), QString("flash%1").arg(i), bench::randomBytes(16 * 256, 11 + i), flash[i]) ||
            !writeHex(dir.path(), QString("eeprom%1").arg(i), bench::randomBytes(64, 21 + i), eeprom[i])) {
            std::fprintf(stderr, "corvexia-soak: cannot make the images (srec_cat)\n");
            return 1;
        }
    }
    const QString link = dir.path() + "/port";
    const QString flashOut = dir.path() + "/flash.out", eepromOut = dir.path() + "/eeprom.out";

    QProcess target;
    QByteArray output;
    if (!bench::startTarget(target, argv[1],
                            {"--device", "ATmega32", "--flash", "--eeprom", "--conversations", QString::number(boards),
                             "--ping-interval-ms", "2", "--ping-timeout-ms", "60000", "--link", link, "--flash-out",
                             flashOut, "--eeprom-out", eepromOut},
                            "corvexia-soak", output))
        return 1;

    const QString settings = dir.path() + "/corvexia.INI";
    if (!bench::writeSettings(settings, link, flash[0].hex, eeprom[0].hex)) return 1;

    const long rssBefore = residentKb();
    const int fdsBefore = openDescriptors();
    bench::PrintedDialogs dialogs;
    TDizoMain::Environment environment;
    environment.dialogs = &dialogs;
    environment.settingsFileName = settings.toStdString();
    auto window = std::make_unique<TDizoMain>(std::move(environment));
    // Not shown while the boards go through: Qt paints a shown window with a pool of threads
    // of its own, each with an event descriptor, which would blur the program's own count.
    window->EepromProgram->click();

    // Board 1 is the one the target holds at the start; every later one follows Reset,
    // with the other pair of images opened first.
    int good = 0;
    long rssAfterFirst = 0;
    int fdsAfterFirst = 0;
    const auto start = Clock::now();
    for (int board = 1; board <= boards; ++board) {
        const int pair = (board - 1) % 2;
        if (board > 1) {
            dialogs.answers = {flash[pair].hex, eeprom[pair].hex};
            window->FlashFileOpenButton->click();
            window->EepromFileOpenButton->click();
            window->ResetButton->click();
        }
        const QByteArray end = "END SUMMARY " + QByteArray::number(board) + "\n";
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!output.contains(end) && Clock::now() < deadline) {
            application.processEvents(QEventLoop::AllEvents, 5);
            output += target.readAllStandardOutput();
        }
        const qsizetype from = output.indexOf("SUMMARY " + QByteArray::number(board) + "\n");
        const QByteArray summary = from < 0 ? QByteArray() : output.mid(from, output.indexOf(end) - from);
        output.remove(0, output.indexOf(end) < 0 ? 0 : output.indexOf(end) + end.size());
        bool clean = summary.contains("end: complete") && summary.contains("\nerrors: 0\n") &&
                     summary.contains("\nunexpected bytes: 0\n") && summary.contains("\nflash: closed\n") &&
                     summary.contains("\neeprom: closed\n");
        // The memory files follow the summary.
        bool held = false;
        for (const auto until = Clock::now() + std::chrono::seconds(2); !held && Clock::now() < until;) {
            held = holds(flashOut, flash[pair].bytes) && holds(eepromOut, eeprom[pair].bytes);
            if (!held) application.processEvents(QEventLoop::AllEvents, 2);
        }
        if (clean && held) {
            ++good;
        } else {
            std::fprintf(stderr, "corvexia-soak: board %d: %s%s\n%s", board, clean ? "" : "conversation not clean; ",
                         held ? "" : "image not held", summary.constData());
            for (int row = 0; row < window->Message->count(); ++row)
                std::fprintf(stderr, "  %s\n", qPrintable(window->Message->text(row)));
        }
        if (board == 1) {
            rssAfterFirst = residentKb();
            fdsAfterFirst = openDescriptors();
        }
    }
    const double seconds = msSince(start) / 1000;
    const long rssEnd = residentKb();
    const int fdsEnd = openDescriptors();

    std::printf(
        "soak: %d boards through one window against the simulated target (ATmega32, 16 pages and 64 "
        "EEPROM bytes a board, two image pairs in turn)\n",
        boards);
    std::printf("  boards programmed and checked: %d of %d in %.1f s\n", good, boards, seconds);
    std::printf("  RSS kB: before the window %ld, after board 1 %ld, after board %d %ld\n", rssBefore, rssAfterFirst,
                boards, rssEnd);
    std::printf("  open descriptors: before the window %d, after board 1 %d, after board %d %d\n", fdsBefore,
                fdsAfterFirst, boards, fdsEnd);
    std::fflush(stdout);

    printLimits(application, *window, dialogs, dir.path());
    window.reset();
    target.waitForFinished(5000);
    return good == boards && !dialogs.failed ? 0 : 1;
}
