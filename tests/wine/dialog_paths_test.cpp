// The window's open-file dialog on Windows, run under Wine: a chosen file comes back in the
// system's spelling, with backslashes, as a typed path has them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include "ui/Umain/operator_dialogs.h"

namespace corvexia {
namespace {

TEST(OpenDialogPathsTest, AChosenFileHasBackslashes) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        QFile file(folder.filePath("a.hex"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(":00000001FF\r\n");
    }
    // The name typed into the dialog below is a bare a.hex, so the folder has to come from the
    // current directory.
    QDir::setCurrent(folder.path());

    bool answered = false;
    QTimer poll;
    // ChooseHexFiles blocks this thread, so the timer must be running beforehand; it fires inside
    // the dialog's own event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll.stop();
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText("a.hex");
        answered = true;
        // QFileDialog::accept is protected, hence the call by name; queued, it runs after this
        // handler has returned.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    poll.start(20);
    // Closes a dialog still open after ten seconds, so the blocked call returns and the test fails
    // instead of hanging.
    QTimer::singleShot(10000, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });

    QtOperatorDialogs dialogs;
    const QStringList chosen = dialogs.ChooseHexFiles(nullptr);
    ASSERT_TRUE(answered) << "the dialog did not open";
    const QString native = QDir::toNativeSeparators(QDir(folder.path()).absolutePath());
    ASSERT_TRUE(native.contains('\\')) << native.toStdString();
    // Joining makes a cancelled dialog (empty text) or a second file a mismatch too.
    EXPECT_EQ(chosen.join('|').toStdString(), (native + "\\a.hex").toStdString());
}

}  // namespace
}  // namespace corvexia

int main(int argc, char** argv) {
    // Must precede QApplication, which reads the variable when constructed; a platform already set
    // is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
