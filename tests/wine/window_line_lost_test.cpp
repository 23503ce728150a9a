// The main window on Windows, run under Wine on real COM ports against the simulated
// target: the line goes away in the middle of a Flash transfer, and the window shows the
// loss, not progress; the next board, on another port, is programmed from its first page.
//
// The case that runs it (wine_run.sh) starts both targets and says where they are:
//   CORVEXIA_LOST_PORT     the port of the target that cuts its line
//   CORVEXIA_LOST_AFTER    how many records that target takes before it does
//   CORVEXIA_NEXT_PORT     the port of the next target, which is programmed to the end
//   CORVEXIA_FLASH_FILE    the Flash file, as Windows names it
// The case compares the next target's Flash with the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPalette>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "support/event_pump.h"
#include "ui/Umain/gauge_widget.h"
#include "ui/Umain/main_window.h"
#include "ui/Umain/message_list.h"
#include "ui/recording_dialogs.h"

namespace corvexia::testing {
namespace {

std::string fromCase(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) ADD_FAILURE() << name << " is not set (wine_run.sh sets it)";
    return value.toStdString();
}

// The window on a settings file of the test's own that names the first port and the
// Flash file, with the recorder in place of its message boxes.
class WindowOnComPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QFile settings(folder.filePath("corvexia.INI"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(("[Comm]\r\nPort=" + lostPort + "\r\n[File]\r\nFlash Dir=" + flashFile + "\r\n").c_str());
        settings.close();

        TDizoMain::Environment environment;
        environment.dialogs = &dialogs;
        environment.settingsFileName = QDir::toNativeSeparators(settings.fileName()).toStdString();
        environment.notify = [](const QString&, const QString&) {};
        window = std::make_unique<TDizoMain>(std::move(environment));
    }

    void TearDown() override {
        window.reset();
        // Lets a receive thread's last blocking call run and the thread end.
        pumpFor(100ms);
    }

    std::string status() const { return window->Status->text().toStdString(); }
    bool statusIsRed() const { return window->Status->palette().color(QPalette::Text) == QColor(Qt::red); }
    const GaugeModel& gauge() const { return window->Progress->Model(); }

    // What the window showed, for a failure's message.
    std::string shown() const {
        std::ostringstream out;
        out << "status \"" << status() << "\"; messages:";
        for (int row = 0; row < window->Message->count(); ++row)
            out << "\n  " << window->Message->text(row).toStdString();
        for (const ShownBox& box : dialogs.shown) out << "\n  box " << box;
        return out.str();
    }

    const std::string lostPort = fromCase("CORVEXIA_LOST_PORT");
    const std::string nextPort = fromCase("CORVEXIA_NEXT_PORT");
    const std::string flashFile = fromCase("CORVEXIA_FLASH_FILE");
    const int lostAfter = std::atoi(fromCase("CORVEXIA_LOST_AFTER").c_str());
    QTemporaryDir folder;
    RecordingDialogs dialogs;
    std::unique_ptr<TDizoMain> window;
};

TEST_F(WindowOnComPortTest, ALineLostInATransferShowsTheLossAndTheNextBoardStartsClean) {
    TDizoMain& w = *window;
    ASSERT_TRUE(w.Port().PortOpen()) << shown();
    ASSERT_GT(lostAfter, 0);

    // The target asks for the Flash, takes its records and cuts the line.
    bool programming = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
            programming = programming || status() == "Programming...... Please wait.";
            return !w.Port().PortOpen();
        },
        60s))
        << "the loss of the line was not seen; " << shown();
    ASSERT_TRUE(programming) << "the line went before the transfer began; " << shown();
    const std::string lost = status();
    EXPECT_EQ(lost.rfind("Port " + lostPort + " lost: ", 0), 0u) << shown();
    EXPECT_TRUE(statusIsRed()) << shown();
    ASSERT_GT(w.Message->count(), 0);
    EXPECT_EQ(w.Message->text(w.Message->count() - 1).toStdString(), lost);
    EXPECT_TRUE(gauge().ShowText()) << "the gauge shows where the transfer stopped";
    // Each record goes out once the one before it is acknowledged; the last one was taken
    // and never answered.
    EXPECT_EQ(gauge().Progress(), lostAfter);
    EXPECT_LT(gauge().Progress(), gauge().MaxValue());
    EXPECT_FALSE(w.Core().Transfer().Active());
    // Still so a while later: nothing moves a transfer that is gone.
    pumpFor(500ms);
    EXPECT_EQ(status(), lost);
    EXPECT_EQ(gauge().Progress(), lostAfter);

    // The next board, on another port: its transfer starts from the first page and runs to
    // the end of its conversation, its proof and the application's start (the case compares
    // what it holds with the file).
    w.Port().Reconnect({nextPort, w.Port().Settings().baudRate});
    ASSERT_TRUE(w.Port().PortOpen()) << shown();
    int firstProgress = -1;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (firstProgress < 0 && status() == "Programming...... Please wait.") firstProgress = gauge().Progress();
            return w.Message->count() > 0 && w.Message->text(w.Message->count() - 1) == "Application Code Runing!!!";
        },
        60s))
        << shown();
    EXPECT_EQ(status(), "Succesful finished, Waiting for next target") << shown();
    bool verified = false;
    for (int row = 0; row < w.Message->count(); ++row)
        verified = verified || w.Message->text(row).startsWith("Flash verified, CRC 0x");
    EXPECT_TRUE(verified) << shown();
    EXPECT_GE(firstProgress, 0) << "the next board's transfer was not shown";
    EXPECT_LT(firstProgress, lostAfter) << "the gauge went on from where the lost transfer stopped";
    EXPECT_FALSE(statusIsRed());
    EXPECT_TRUE(dialogs.shown.empty()) << shown();
}

}  // namespace
}  // namespace corvexia::testing

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
