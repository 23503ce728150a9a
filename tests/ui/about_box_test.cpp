#include "ui/Uabout/about_box.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "ui_support.h"

namespace corvexia::testing {
namespace {

TEST(AboutBoxTest, ShowsTheVersionTextAndTheNotices) {
    // Whatever version text it is given, never one of its own.
    const std::string version = "Corvexia V9.99";
    Tabout about(version);
    about.show();
    EXPECT_EQ(about.Label1->text().toStdString(), version);
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8("프로그램 정보"));
    EXPECT_EQ(about.Label5->text(), QString::fromUtf8("1) AVR 부트로더 프로그램입니다."));
    EXPECT_TRUE(about.Label6->text().startsWith("2) ")) << about.Label6->text().toStdString();
    for (const QLabel* line : {about.Label2, about.Label7, about.Label3, about.Label4})
        EXPECT_FALSE(line->text().isEmpty()) << line->objectName().toStdString();
    EXPECT_EQ(about.minimumSize(), QSize(392, 173));
    EXPECT_EQ(about.maximumSize(), QSize(392, 173));
    EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(about.OKButton->isDefault());
}

class AboutKeyTest : public WindowTest, public ::testing::WithParamInterface<int> {};

// Each press makes a new box, shows it modally and frees it when a key has closed it.
TEST_P(AboutKeyTest, KeyClosesTheBoxAndTheBoxIsFreed) {
    TDizoMain& w = start();
    for (int press = 0; press < 2; ++press) {
        QPointer<Tabout> shown;
        QString version;
        whenModalOpens([&](QWidget* modal) {
            shown = qobject_cast<Tabout*>(modal);
            if (!shown) return;
            version = shown->Label1->text();
            QKeyEvent key(QEvent::KeyPress, GetParam(), Qt::NoModifier);
            QApplication::sendEvent(shown->focusWidget() ? shown->focusWidget() : shown.data(), &key);
        });
        w.AboutButton->click();
        EXPECT_EQ(version, "Corvexia V1.02");
        EXPECT_TRUE(shown.isNull()) << "the box is freed when it closes";
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, AboutKeyTest, ::testing::Values(int(Qt::Key_Return), int(Qt::Key_Escape)));

}  // namespace
}  // namespace corvexia::testing
