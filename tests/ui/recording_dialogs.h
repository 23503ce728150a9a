// A recorder in place of the window's message boxes and file dialogs: what the window
// would have shown, and the choices a test queues for it. Plain Qt and the window's own
// headers, so that the tests run under Wine build it too.
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/Umain/operator_dialogs.h"

namespace corvexia::testing {

struct ShownBox {
    enum Kind { Captioned, ErrorDialog, Plain, Error } kind;
    std::string text;
    std::string caption;
    bool operator==(const ShownBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownBox& box) {
    static const char* kinds[] = {"Captioned", "ErrorDialog", "Plain", "Error"};
    return out << kinds[box.kind] << "(\"" << box.text << "\", \"" << box.caption << "\")";
}

class RecordingDialogs final : public OperatorDialogs {
public:
    void ShowCaptionedMessage(QWidget*, const QString& text, const QString& caption) override {
        shown.push_back({ShownBox::Captioned, text.toStdString(), caption.toStdString()});
    }
    void ShowErrorDialog(QWidget*, const QString& text) override {
        shown.push_back({ShownBox::ErrorDialog, text.toStdString(), ""});
    }
    void ShowPlainMessage(QWidget*, const QString& text) override {
        shown.push_back({ShownBox::Plain, text.toStdString(), ""});
    }
    void ShowError(QWidget*, const QString& text) override {
        shown.push_back({ShownBox::Error, text.toStdString(), ""});
    }
    // Answers with the next queued choice; an empty one is a cancelled dialog.
    QStringList ChooseHexFiles(QWidget*) override {
        ++fileDialogsShown;
        if (failFileDialog) throw std::runtime_error("the file dialog failed");
        if (answers.empty()) return {};
        QStringList answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // Answers with saveAnswer, empty for a cancelled dialog.
    QString ChooseTextFileToSave(QWidget*) override { return saveAnswer; }

    std::vector<ShownBox> shown;
    std::deque<QStringList> answers;
    QString saveAnswer;
    int fileDialogsShown = 0;
    bool failFileDialog = false;
};

}  // namespace corvexia::testing
