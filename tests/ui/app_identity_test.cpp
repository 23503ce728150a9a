// The desktop's view of the program: its desktop entry and its icon in every size, from
// the program's own resources.
#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include "tests/ui/ui_support.h"
#include "ui/app_identity.h"

namespace corvexia::testing {
namespace {

TEST_F(WindowTest, TheWindowHasTheProgramsIconAndDesktopEntry) {
    SetApplicationIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName(), "corvexia");
    EXPECT_EQ(QGuiApplication::applicationName(), "corvexia");
    TDizoMain& w = start();
    const QIcon icon = w.windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : ApplicationIconSizes) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // Drawn, not an empty square.
        EXPECT_GT(image.pixelColor(size / 2, size / 2).alpha(), 0);
    }
}

}  // namespace
}  // namespace corvexia::testing
