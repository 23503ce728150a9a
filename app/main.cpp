// The entry point: the application object, the main window (whose creation reads the
// settings, opens the port and reads the Flash file) and the message loop. The window's
// destruction closes the port and writes the settings, however the loop ended.
//
//   corvexia [--port NAME] [--new-window] [HEX-FILE]
//
// A HEX file named on the command line (a file manager's "Open with" does this) is taken
// as the Flash file, as if the operator had picked it in the Flash row's dialog once the
// window is up. --port opens NAME in place of the saved port, also one the system does not
// list, and keeps it in the settings. When this user's window of the same settings file
// runs already, the file and the port go to it and this start ends (--new-window: a window
// of its own all the same). Qt's own options (-platform, -style, ...) are taken off first.
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/shutdown_signals.h"
#include "ui/Umain/main_window.h"
#include "ui/Umain/operator_dialogs.h"
#include "ui/Umain/single_instance.h"
#include "ui/app_identity.h"

namespace {

// Errors that escape an event handler are shown, and the loop goes on.
class CorvexiaApplication final : public QApplication {
public:
    CorvexiaApplication(int& argc, char** argv, corvexia::OperatorDialogs& dialogs)
        : QApplication(argc, argv), dialogs_(dialogs) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            showError(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            showError(QString());
        }
        return false;
    }

    void showError(const QString& text) { dialogs_.ShowError(nullptr, text); }

private:
    corvexia::OperatorDialogs& dialogs_;
};

// As the close box does: any modal dialog first, so that its own loop ends, then the
// main window, then the message loop. The window's end (port closed, settings written) is
// not left to its destruction: at the end of a session the system may stop the program
// as soon as this returns.
void closeEveryWindow(corvexia::TDizoMain* mainWindow) {
    for (int open = 0; open < 16; ++open) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->close()) break;
    }
    if (mainWindow) {
        mainWindow->close();
        mainWindow->FormDestroy();
    }
    QCoreApplication::quit();
}

// The window brought to the front, as a file manager's "Open with" expects.
void bringToFront(QWidget& window) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

// What a later start hands over, taken as if the operator had done it: the port chosen in
// the port box, the file dropped on the Flash row.
void takeRequest(corvexia::TDizoMain& window, const corvexia::InstanceRequest& request) {
    if (!request.portName.isEmpty()) window.ChoosePort(QFile::encodeName(request.portName).toStdString());
    if (!request.flashFile.isEmpty()) window.OpenFlashFile(request.flashFile);
    bringToFront(window);
}

}  // namespace

int main(int argc, char* argv[]) {
    corvexia::QtOperatorDialogs shownDialogs;
    // Once the system has asked the program to end, the window's messages go to standard
    // error: a box opened after the request (the second of two at start-up, say) would
    // wait for an operator who may not be there.
    corvexia::EndingAwareDialogs dialogs(shownDialogs);
    CorvexiaApplication application(argc, argv, dialogs);
    corvexia::SetApplicationIdentity();

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Programs AVR ATmega microcontrollers through a serial boot loader."));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Open NAME in place of the saved port, also one the system does "
                                                       "not list, and keep it in the settings."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption newWindowOption(
        QStringLiteral("new-window"),
        QStringLiteral("A window of its own, even when one of this user's runs already."));
    options.addOption(portOption);
    options.addOption(newWindowOption);
    options.addHelpOption();
    options.addPositionalArgument(QStringLiteral("HEX-FILE"), QStringLiteral("The Flash file, as if chosen with Open."),
                                  QStringLiteral("[HEX-FILE]"));
    if (!options.parse(QCoreApplication::arguments()) || options.positionalArguments().size() > 1) {
        const QString error =
            options.errorText().isEmpty() ? QStringLiteral("more than one HEX file") : options.errorText();
        std::fprintf(stderr, "corvexia: %s\n%s", qPrintable(error), qPrintable(options.helpText()));
        return 2;
    }
    if (options.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(options.helpText()), stdout);
        return 0;
    }
    corvexia::InstanceRequest request;
    request.portName = options.value(portOption);
    // Relative to the folder this start was made in, and in the system's own spelling, as
    // the dialog would give it.
    if (!options.positionalArguments().isEmpty())
        request.flashFile = QDir::toNativeSeparators(
            QDir::cleanPath(QDir::current().absoluteFilePath(options.positionalArguments().front())));

    QPointer<corvexia::TDizoMain> mainWindow;
    // Requests of later starts wait until the window's start-up is over.
    bool windowReady = false;
    std::vector<corvexia::InstanceRequest> earlyRequests;
    corvexia::SingleInstance instance(
        QFile::decodeName(QByteArray::fromStdString(corvexia::TDizoMain::ProgramSettingsLocation().fileName)));
    if (!options.isSet(newWindowOption) &&
        instance.HandOverOrListen(request, [&](const corvexia::InstanceRequest& later) {
            if (!windowReady)
                earlyRequests.push_back(later);
            else if (mainWindow && !dialogs.Ending())
                takeRequest(*mainWindow, later);
        }))
        return 0;

    // A request during start-up (inside a message box of the port code, say) closes that
    // box; the window, once it exists, is not shown and the loop is not started.
    const corvexia::ShutdownSignals shutdownSignals([&] {
        dialogs.SetEnding();
        closeEveryWindow(mainWindow);
    });
    try {
        corvexia::TDizoMain::Environment environment;
        environment.dialogs = &dialogs;
        environment.portName = QFile::encodeName(request.portName).toStdString();
        environment.flashFile = request.flashFile;
        environment.created = [&](corvexia::TDizoMain& window) { mainWindow = &window; };
        corvexia::TDizoMain window(std::move(environment));
        // A quit asked for during start-up (inside a message box) would be lost once the
        // loop starts: the window is not shown.
        if (!dialogs.Ending()) {
            window.show();
            windowReady = true;
            for (const corvexia::InstanceRequest& early : earlyRequests) takeRequest(window, early);
            QApplication::exec();
        }
    } catch (const std::exception& error) {
        application.showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        application.showError(QString());
    }
    return 0;
}
