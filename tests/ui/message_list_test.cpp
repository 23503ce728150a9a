// The message list as the operator uses it beyond reading: a click and Ctrl+C copy a
// line, the context menu copies every line or saves them, and a long line scrolls
// sideways. The lines and their order stay as the core wrote them.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>

#include "tests/ui/ui_support.h"

namespace corvexia::testing {
namespace {

const std::vector<std::string> Lines{"Open Flash Hex File", "Error in HEX File Line #3", "Auto BaudRate PING!!!"};

class MessageListTest : public WindowTest {
protected:
    TDizoMain& startWithLines() {
        TDizoMain& w = start();
        w.ResetButton->click();
        for (const std::string& line : Lines) w.AddMessage(line);
        return w;
    }

    QAction* menuAction(MessageList& list, const QString& text) {
        for (QAction* action : list.menuActions())
            if (action->text() == text) return action;
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }

    static void click(QWidget* widget, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }
};

TEST_F(MessageListTest, AClickedLineIsCopiedWithCtrlC) {
    TDizoMain& w = startWithLines();
    EXPECT_EQ(w.Message->focusPolicy(), Qt::ClickFocus) << "no tab stop";
    QApplication::clipboard()->clear();
    click(w.Message->viewport(), w.Message->lineRect(1).center());
    EXPECT_EQ(w.Message->currentRow(), 1);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    QApplication::sendEvent(w.Message, &copy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Lines[1]);

    // The context menu's Copy does the same; "Copy all" takes every line in order.
    click(w.Message->viewport(), w.Message->lineRect(0).center());
    menuAction(*w.Message, "Copy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Lines[0]);
    menuAction(*w.Message, "Copy all")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Lines[0] + "\n" + Lines[1] + "\n" + Lines[2] + "\n");
    EXPECT_EQ(messageLines(), Lines) << "copying changes no line";
}

TEST_F(MessageListTest, SaveAsWritesEveryLineToTheChosenFile) {
    TDizoMain& w = startWithLines();
    const auto saved = dir.path() / "log.txt";
    dialogs.saveAnswer = QString::fromStdString(saved.string());
    dialogs.shown.clear();
    menuAction(*w.Message, "Save as...")->trigger();
    EXPECT_EQ(readFile(saved), Lines[0] + "\n" + Lines[1] + "\n" + Lines[2] + "\n");
    EXPECT_TRUE(dialogs.shown.empty());

    // A file that can't be written is told, with its path.
    const auto folder = dir.path() / "a-folder";
    std::filesystem::create_directory(folder);
    dialogs.saveAnswer = QString::fromStdString(folder.string());
    menuAction(*w.Message, "Save as...")->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.rfind("Unable to write to " + folder.string(), 0), 0u) << dialogs.shown[0];

    // Cancelled: nothing is written.
    dialogs.saveAnswer.clear();
    std::filesystem::remove(saved);
    menuAction(*w.Message, "Save as...")->trigger();
    EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(MessageListTest, MenuEntriesFollowWhatThereIs) {
    TDizoMain& w = start();
    w.ResetButton->click();
    for (QAction* action : w.Message->menuActions()) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    w.AddMessage("Auto BaudRate PING!!!");
    for (QAction* action : w.Message->menuActions()) EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
}

TEST_F(MessageListTest, ALongLineScrollsSideways) {
    TDizoMain& w = startWithLines();
    // Shown, so that the list has its size and its bars.
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.Message->horizontalScrollBar()->maximum(), 0) << "short lines fit";
    const std::string longLine =
        "Port /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 lost: Input/output error";
    w.AddMessage(longLine);
    QApplication::processEvents();
    QScrollBar* sideways = w.Message->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    const QRect before = w.Message->lineRect(3);
    sideways->setValue(sideways->maximum());
    const QRect after = w.Message->lineRect(3);
    EXPECT_EQ(after.left(), before.left() - sideways->maximum());
    const int textWidth = QFontMetrics(w.Message->font()).horizontalAdvance(QString::fromStdString(longLine));
    const int width = w.Message->viewport()->width();
    EXPECT_GT(before.left() + textWidth, width) << "cut off at first";
    EXPECT_LE(after.left() + textWidth, width) << "the line's end is in view";

    w.ResetButton->click();
    QApplication::processEvents();
    EXPECT_EQ(sideways->maximum(), 0);
}

}  // namespace
}  // namespace corvexia::testing
