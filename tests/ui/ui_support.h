// What the window tests share: a recorder in place of the message boxes and the file
// dialog, a main window on a settings file of the test's own and a pseudo-terminal as
// its port, and a way to act on a modal dialog while it is open.
#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_support.h"
#include "support/temp_dir.h"
#include "ui/Umain/main_window.h"
#include "ui/Umain/message_list.h"
#include "ui/recording_dialogs.h"

namespace corvexia::testing {

// Qt as Debian ships it is not built for the race detector: where Qt's own threads do the
// work (the file system model, the painting thread pool of a shown window) it reports
// races inside Qt alone.
#if defined(__SANITIZE_THREAD__)
constexpr bool QtThreadsUnderRaceDetector = true;
#else
constexpr bool QtThreadsUnderRaceDetector = false;
#endif

inline std::string testData(const std::string& name) {
    return std::string(CORVEXIA_TEST_DATA) + "/" + name;
}

// Runs action on the modal dialog as soon as one is open; a dialog the action leaves
// open is closed after a while, so a failing test can't hang.
inline void whenModalOpens(std::function<void(QWidget*)> action) {
    auto* poll = new QTimer(qApp);
    auto started = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, started, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (++*started > 500) poll->deleteLater();
            return;
        }
        poll->deleteLater();
        action(modal);
        if (QApplication::activeModalWidget() == modal) {
            QTimer::singleShot(3000, modal, [modal] {
                ADD_FAILURE() << "the dialog was left open";
                modal->close();
            });
        }
    });
    poll->start(10);
}

// A main window as the operator starts it: its settings file in a folder of the test's
// own, the system's ports from the test's list (none at first, so only a saved terminal
// such as the test's pseudo-terminal can be opened), and the recorder for every modal box.
class WindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        window.reset();
        // Lets a receive thread's last blocking call run and the thread end.
        pumpFor(std::chrono::milliseconds(30));
    }

    std::filesystem::path settingsPath() const { return dir.path() / "corvexia.INI"; }
    void writeSettings(const std::string& text) const { dir.write("corvexia.INI", text); }
    std::string settingsText() const { return readFile(settingsPath()); }

    // Settings naming the test's pseudo-terminal as the port, with more lines after it.
    std::string settingsWithPty(const std::string& more = "") const {
        return "[Comm]\nPort=" + pty.name() + "\n" + more;
    }

    TDizoMain::Environment environment() {
        TDizoMain::Environment environment;
        environment.dialogs = &dialogs;
        environment.settingsFileName = settingsPath().string();
        environment.settingsWriter = writer;
        PortBackend backend = PortBackend::System();
        backend.systemPorts = [this] { return systemList; };
        environment.portBackend = std::move(backend);
        // Boards end while the test's window is not the active one: the tests tell the
        // desktop nothing (the notification's own tests record what would be told).
        environment.notify = [](const QString&, const QString&) {};
        return environment;
    }

    TDizoMain& start() {
        window = std::make_unique<TDizoMain>(environment());
        return *window;
    }

    // Destroys the window, as the end of the program does: port closed, settings written.
    void finish() { TearDown(); }

    std::vector<std::string> messageLines() const {
        std::vector<std::string> lines;
        for (int row = 0; row < window->Message->count(); ++row)
            lines.push_back(window->Message->text(row).toStdString());
        return lines;
    }

    TempDir dir;
    Pty pty;
    // The system's serial ports as the window's port code sees them; none at first.
    std::vector<PortInfo> systemList;
    RecordingDialogs dialogs;
    IniFile::Writer writer;
    std::unique_ptr<TDizoMain> window;
};

}  // namespace corvexia::testing
