// Every modal thing the main window puts in front of the operator: the three kinds of
// message of the serial link, the application's error display and the open-file dialog.
// The window reaches them only through this interface, so tests can answer them.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace corvexia {

// The title of the application's own message boxes.
inline const QString ApplicationTitle = QStringLiteral("Corvexia");

// Whether a file's name is one of a HEX file, in any case: the names the package's file
// type claims (*.hex, *.ihx, *.ihex), which the open-file dialog lists and drops take.
bool IsHexFileName(const QString& name);

class OperatorDialogs {
public:
    virtual ~OperatorDialogs() = default;
    // A message box with the caller's caption and no icon.
    virtual void ShowCaptionedMessage(QWidget* parent, const QString& text, const QString& caption) = 0;
    // The error dialog: error icon, the system's title for errors.
    virtual void ShowErrorDialog(QWidget* parent, const QString& text) = 0;
    // A plain message box with the application's title.
    virtual void ShowPlainMessage(QWidget* parent, const QString& text) = 0;
    // The application's error display: a failure that ended an operation early.
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
    // The open-file dialog for a HEX file; the chosen paths, none when cancelled.
    virtual QStringList ChooseHexFiles(QWidget* parent) = 0;
    // The save-file dialog for the message list's lines; the chosen path, empty when
    // cancelled.
    virtual QString ChooseTextFileToSave(QWidget* parent) = 0;
};

// The real dialogs: modal QMessageBoxes and a QFileDialog.
class QtOperatorDialogs final : public OperatorDialogs {
public:
    void ShowCaptionedMessage(QWidget* parent, const QString& text, const QString& caption) override;
    void ShowErrorDialog(QWidget* parent, const QString& text) override;
    void ShowPlainMessage(QWidget* parent, const QString& text) override;
    void ShowError(QWidget* parent, const QString& text) override;
    QStringList ChooseHexFiles(QWidget* parent) override;
    QString ChooseTextFileToSave(QWidget* parent) override;
};

// The dialogs of a program that the system may end (a signal, the end of the session).
// Until then every call goes to the dialogs it wraps. From then on nobody may be at the
// screen and a box would keep the program from ending, so no box is opened: a message
// goes to standard error, and the file dialog counts as cancelled. A box that is already
// open is the caller's to close.
class EndingAwareDialogs final : public OperatorDialogs {
public:
    explicit EndingAwareDialogs(OperatorDialogs& shown) : shown_(shown) {}

    void SetEnding() { ending_ = true; }
    bool Ending() const { return ending_; }

    void ShowCaptionedMessage(QWidget* parent, const QString& text, const QString& caption) override;
    void ShowErrorDialog(QWidget* parent, const QString& text) override;
    void ShowPlainMessage(QWidget* parent, const QString& text) override;
    void ShowError(QWidget* parent, const QString& text) override;
    QStringList ChooseHexFiles(QWidget* parent) override;
    QString ChooseTextFileToSave(QWidget* parent) override;

private:
    OperatorDialogs& shown_;
    bool ending_ = false;
};

}  // namespace corvexia
