// The entry point: the application object, the main window (whose creation reads the
// settings, opens the port and reads the Flash file) and the message loop. The window's
// destruction closes the port and writes the settings, however the loop ended.
//
//   corvexia [HEX-FILE]
//
// A HEX file named on the command line (a file manager's "Open with" does this) is taken
// as the Flash file, as if the operator had picked it in the Flash row's dialog once the
// window is up. Qt's own options (-platform, -style, ...) are taken off first.
#include <exception>

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/shutdown_signals.h"
#include "ui/Umain/main_window.h"
#include "ui/Umain/operator_dialogs.h"

namespace {

void showApplicationError(const QString& text) {
    corvexia::QtOperatorDialogs().ShowError(nullptr, text);
}

// Errors that escape an event handler are shown, and the loop goes on.
class CorvexiaApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            showApplicationError(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            showApplicationError(QString());
        }
        return false;
    }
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

}  // namespace

int main(int argc, char* argv[]) {
    CorvexiaApplication application(argc, argv);
    QPointer<corvexia::TDizoMain> mainWindow;
    // A signal during start-up (inside a message box of the port code, say) is kept and
    // acted on once the window exists, instead of starting the loop.
    bool shutdownRequested = false;
    const corvexia::ShutdownSignals shutdownSignals([&] {
        shutdownRequested = true;
        if (mainWindow) mainWindow->SetEndingBySignal();
        closeEveryWindow(mainWindow);
    });
    try {
        corvexia::TDizoMain window;
        mainWindow = &window;
        if (shutdownRequested) window.SetEndingBySignal();
        if (!shutdownRequested) {
            const QStringList arguments = QCoreApplication::arguments();
            if (arguments.size() > 1) window.OpenFlashFile(arguments.at(1));
            window.show();
            QApplication::exec();
        }
    } catch (const std::exception& error) {
        showApplicationError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showApplicationError(QString());
    }
    return 0;
}
