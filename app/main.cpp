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
#include <utility>

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/shutdown_signals.h"
#include "ui/Umain/main_window.h"
#include "ui/Umain/operator_dialogs.h"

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

}  // namespace

int main(int argc, char* argv[]) {
    corvexia::QtOperatorDialogs shownDialogs;
    // Once the system has asked the program to end, the window's messages go to standard
    // error: a box opened after the request (the second of two at start-up, say) would
    // wait for an operator who may not be there.
    corvexia::EndingAwareDialogs dialogs(shownDialogs);
    CorvexiaApplication application(argc, argv, dialogs);
    QPointer<corvexia::TDizoMain> mainWindow;
    // A request during start-up (inside a message box of the port code, say) closes that
    // box; the window, once it exists, is not shown and the loop is not started.
    const corvexia::ShutdownSignals shutdownSignals([&] {
        dialogs.SetEnding();
        closeEveryWindow(mainWindow);
    });
    try {
        corvexia::TDizoMain::Environment environment;
        environment.dialogs = &dialogs;
        corvexia::TDizoMain window(std::move(environment));
        mainWindow = &window;
        const QStringList arguments = QCoreApplication::arguments();
        if (!dialogs.Ending() && arguments.size() > 1) window.OpenFlashFile(arguments.at(1));
        // Looked at again: a failure to read the file may have opened a box whose loop took
        // the request, and a quit asked for before the loop starts would be lost.
        if (!dialogs.Ending()) {
            window.show();
            QApplication::exec();
        }
    } catch (const std::exception& error) {
        application.showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        application.showError(QString());
    }
    return 0;
}
