// The real open-file dialog, answered while it is open.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>

#include "ui_support.h"

namespace corvexia::testing {
namespace {

using namespace std::chrono_literals;

// Reads the names from the dialog's own list, found by its object name, below the folder being
// shown. Sorting makes the result independent of the dialog's order; capitals sort before small
// letters, so B.HEX precedes a.hex. Without such a list the result is empty.
QStringList listedNames(QFileDialog* dialog) {
    auto* view = dialog->findChild<QListView*>("listView");
    QStringList names;
    if (!view) return names;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        names << view->model()->index(row, 0, view->rootIndex()).data().toString();
    names.sort();
    return names;
}

// Waits, serving events, until the dialog lists what is expected.
bool listsEventually(QFileDialog* dialog, const QStringList& expected) {
    // The file model fills in the background, so the rows may arrive some time after the dialog
    // opens.
    return pumpUntil([&] { return listedNames(dialog) == expected; }, 3s);
}

// Runs the dialog in a temporary folder of known files, whose endings differ in case and kind.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QtThreadsUnderRaceDetector) GTEST_SKIP() << "the dialog's work runs in Qt's own threads";
        for (const char* name : {"a.hex", "B.HEX", "c.Hex", "d.ihx", "E.IHEX", "notes.txt", "firmware"})
            dir.write(name, ":00000001FF\n");
        previous = QDir::currentPath();
        // The dialog opens in the current folder: it names no folder of its own.
        QDir::setCurrent(QString::fromStdString(dir.path().string()));
    }
    void TearDown() override {
        // TearDown runs even when SetUp has skipped; previous is then still empty and there is no
        // folder to restore.
        if (!previous.isEmpty()) QDir::setCurrent(previous);
    }

    TempDir dir;
    QString previous;
};

TEST_F(FileDialogTest, MatchesHexFilesInAnyCaseAndReturnsEveryChosenFile) {
    bool listedHex = false, listedAll = false;
    QString title;
    QStringList filters;
    // Must be set up before the dialog is opened, because ChooseHexFiles does not return until the
    // dialog is closed. The findings are kept in locals and checked afterwards.
    whenModalOpens([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return;
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        listedHex = listsEventually(dialog, {"B.HEX", "E.IHEX", "a.hex", "c.Hex", "d.ihx"});
        // The operator picks "All files": every file shows, also one without a dot.
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        if (types) {
            // Setting the index in code does not emit the signals of a user's choice, so they are
            // sent by hand for the dialog to apply the filter.
            types->setCurrentIndex(1);
            Q_EMIT types->activated(1);
            Q_EMIT types->textActivated(types->itemText(1));
        }
        listedAll = listsEventually(dialog, {"B.HEX", "E.IHEX", "a.hex", "c.Hex", "d.ihx", "firmware", "notes.txt"});
        // Two files typed as the dialog lists a multiple choice.
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText("\"c.Hex\" \"a.hex\"");
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QtOperatorDialogs real;
    const QStringList chosen = real.ChooseHexFiles(nullptr);

    EXPECT_EQ(title, "Select File to Download");
    EXPECT_EQ(filters, (QStringList{"Hex files (*.HEX *.IHX *.IHEX)", "All files (*.*)"}));
    EXPECT_TRUE(listedHex);
    EXPECT_TRUE(listedAll);
    const QString folder = QString::fromStdString(dir.path().string());
    // The files come back with their full paths and in the order typed, not sorted.
    EXPECT_EQ(chosen, (QStringList{folder + "/c.Hex", folder + "/a.hex"}));
}

TEST_F(FileDialogTest, CancelReturnsNothing) {
    whenModalOpens([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    QtOperatorDialogs real;
    EXPECT_TRUE(real.ChooseHexFiles(nullptr).isEmpty());
}

}  // namespace
}  // namespace corvexia::testing
