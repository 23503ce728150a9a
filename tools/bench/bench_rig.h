// What corvexia-bench and corvexia-soak both need to drive the window against the
// simulated target: dialogs that print instead of waiting for an operator, random images
// written by srec_cat, the target started on its pseudo-terminal, and a settings file.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <deque>
#include <random>

#include "ui/Umain/operator_dialogs.h"

namespace corvexia::bench {

// A box would wait for an operator nobody is: every message is printed instead, and the
// open-file dialog answers with the files queued in `answers`, one a showing.
class PrintedDialogs final : public OperatorDialogs {
public:
    void ShowCaptionedMessage(QWidget*, const QString& text, const QString&) override { print(text); }
    void ShowErrorDialog(QWidget*, const QString& text) override { print(text); }
    void ShowPlainMessage(QWidget*, const QString& text) override { print(text); }
    void ShowError(QWidget*, const QString& text) override { print(text); }
    QStringList ChooseHexFiles(QWidget*) override {
        if (answers.empty()) return {};
        QStringList answer{answers.front()};
        answers.pop_front();
        return answer;
    }
    // Nobody saves the message list here.
    QString ChooseTextFileToSave(QWidget*) override { return {}; }
    std::deque<QString> answers;
    bool failed = false;

private:
    void print(const QString& text) {
        std::fprintf(stderr, "corvexia: %s\n", qPrintable(text));
        failed = true;
    }
};

inline QByteArray randomBytes(int size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, 0);
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The bytes as DIR/NAME.hex, written by srec_cat, an independent writer. addressLength 3
// gives the extended segment address records avr-objcopy writes for a Flash image; 2 gives
// the plain 16-bit records an EEPROM file has.
inline bool writeHex(const QString& dir, const QString& name, const QByteArray& bytes, int addressLength) {
    QFile bin(dir + "/" + name + ".bin");
    if (!bin.open(QIODevice::WriteOnly) || bin.write(bytes) != bytes.size()) return false;
    bin.close();
    return QProcess::execute("srec_cat", {bin.fileName(), "-binary", "-o", dir + "/" + name + ".hex", "-intel",
                                          QString("--address-length=%1").arg(addressLength)}) == 0;
}

// Starts the simulated target and reads its standard output into `output` until it has
// named its terminal; false, with a message from `tool`, when it does not.
inline bool startTarget(QProcess& target, const QString& program, const QStringList& arguments, const char* tool,
                        QByteArray& output) {
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.start(program, arguments);
    while (!output.contains("PTY ")) {
        if (!target.waitForReadyRead(5000)) {
            std::fprintf(stderr, "%s: the simulated target did not start\n", tool);
            return false;
        }
        output += target.readAllStandardOutput();
    }
    return true;
}

// The window's settings file: the port (with any further [Comm] lines) and the two files.
inline bool writeSettings(const QString& path, const QString& port, const QString& flashHex, const QString& eepromHex,
                          const QString& moreComm = {}) {
    QFile settings(path);
    if (!settings.open(QIODevice::WriteOnly)) return false;
    settings.write(QString("[Comm]\nPort=%1\n%2[File]\nFlash Dir=%3\nEEprom Dir=%4\n")
                       .arg(port, moreComm, flashHex, eepromHex)
                       .toUtf8());
    return settings.flush();
}

}  // namespace corvexia::bench
