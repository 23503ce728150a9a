#include "ui/Umain/operator_dialogs.h"

#include <cstdio>

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>

namespace corvexia {

namespace {

const QStringList HexFileSuffixes{QStringLiteral("HEX"), QStringLiteral("IHX"), QStringLiteral("IHEX")};
const QString HexFilesFilter = QStringLiteral("Hex files (*.HEX *.IHX *.IHEX)");
const QString AllFilesFilter = QStringLiteral("All files (*.*)");

void printMessage(const QString& text) {
    std::fprintf(stderr, "corvexia: %s\n", text.toLocal8Bit().constData());
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

bool IsHexFileName(const QString& name) {
    for (const QString& suffix : HexFileSuffixes)
        if (name.endsWith('.' + suffix, Qt::CaseInsensitive)) return true;
    return false;
}

void QtOperatorDialogs::ShowCaptionedMessage(QWidget* parent, const QString& text, const QString& caption) {
    showBox(parent, QMessageBox::NoIcon, caption, text);
}

void QtOperatorDialogs::ShowErrorDialog(QWidget* parent, const QString& text) {
    showBox(parent, QMessageBox::Critical, QStringLiteral("Error"), text);
}

void QtOperatorDialogs::ShowPlainMessage(QWidget* parent, const QString& text) {
    showBox(parent, QMessageBox::NoIcon, ApplicationTitle, text);
}

void QtOperatorDialogs::ShowError(QWidget* parent, const QString& text) {
    showBox(parent, QMessageBox::Critical, ApplicationTitle, text);
}

QStringList QtOperatorDialogs::ChooseHexFiles(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Select File to Download"));
    // Qt's own dialog on every desktop: it matches the filter without regard to letter
    // case, so firmware.hex shows under "Hex files (*.HEX)" as it does on Windows.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setNameFilters({HexFilesFilter, AllFilesFilter});
    dialog.selectNameFilter(HexFilesFilter);
    // "*.*" means every file, as on Windows, not only names with a dot in them.
    if (auto* files = dialog.findChild<QFileSystemModel*>()) {
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [files](const QString& filter) {
            if (filter == AllFilesFilter) files->setNameFilters({QStringLiteral("*")});
        });
    }
    // No places bar at the side, and a dialog that keeps its size.
    if (auto* places = dialog.findChild<QWidget*>(QStringLiteral("sidebar"))) places->hide();
    dialog.setSizeGripEnabled(false);
    dialog.setFixedSize(dialog.sizeHint());
    if (dialog.exec() != QDialog::Accepted) return {};
    // Qt's dialog answers with forward slashes everywhere; a chosen path is shown and
    // saved as a typed one is, in the system's spelling.
    QStringList chosen = dialog.selectedFiles();
    for (QString& path : chosen) path = QDir::toNativeSeparators(path);
    return chosen;
}

QString QtOperatorDialogs::ChooseTextFileToSave(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Save Messages As"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Text files (*.txt)"), AllFilesFilter});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(QStringLiteral("corvexia-messages.txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

void EndingAwareDialogs::ShowCaptionedMessage(QWidget* parent, const QString& text, const QString& caption) {
    if (ending_)
        printMessage(text);
    else
        shown_.ShowCaptionedMessage(parent, text, caption);
}

void EndingAwareDialogs::ShowErrorDialog(QWidget* parent, const QString& text) {
    if (ending_)
        printMessage(text);
    else
        shown_.ShowErrorDialog(parent, text);
}

void EndingAwareDialogs::ShowPlainMessage(QWidget* parent, const QString& text) {
    if (ending_)
        printMessage(text);
    else
        shown_.ShowPlainMessage(parent, text);
}

void EndingAwareDialogs::ShowError(QWidget* parent, const QString& text) {
    if (ending_)
        printMessage(text);
    else
        shown_.ShowError(parent, text);
}

QStringList EndingAwareDialogs::ChooseHexFiles(QWidget* parent) {
    if (ending_) return {};
    return shown_.ChooseHexFiles(parent);
}

QString EndingAwareDialogs::ChooseTextFileToSave(QWidget* parent) {
    if (ending_) return {};
    return shown_.ChooseTextFileToSave(parent);
}

}  // namespace corvexia
