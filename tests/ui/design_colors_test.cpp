// The design's colours on a light palette, readable variants on a dark one: the values of
// the Target Information group, the Message caption, an error in the status line, the
// About box's version and the gauge's ground.
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include "tests/ui/ui_support.h"
#include "ui/Uabout/about_box.h"
#include "ui/Umain/gauge_widget.h"

namespace corvexia::testing {
namespace {

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a) + 0.05, lb = luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

QPalette darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return dark;
}

class DesignColorsTest : public WindowTest {
protected:
    void TearDown() override {
        WindowTest::TearDown();
        QApplication::setPalette(previous);
    }
    QPalette previous = QApplication::palette();
};

TEST_F(DesignColorsTest, LightPaletteKeepsTheDesignsColoursAndADarkOneReadableVariants) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark palette" : "light palette");
        QPalette palette = previous;
        if (dark) palette = darkPalette();
        QApplication::setPalette(palette);
        TDizoMain& w = start();
        const QColor ground = w.palette().color(QPalette::Window);
        struct Shown {
            const char* what;
            QColor color;
            QColor design;
        };
        const Shown shown[] = {
            {"a Target Information value", w.Label8->palette().color(QPalette::WindowText), Qt::blue},
            {"the Message caption", w.GroupBox9->palette().color(QPalette::WindowText), Qt::red},
        };
        for (const Shown& s : shown) {
            SCOPED_TRACE(s.what);
            if (!dark) {
                EXPECT_EQ(s.color, s.design);
            } else {
                EXPECT_EQ(s.color.hslHue(), s.design.hslHue()) << "the design's hue";
                EXPECT_GE(contrast(s.color, ground), 4.5);
            }
        }
        // An error in the status line.
        w.SetStatus("Flash not programmed", StatusColor::Error);
        const QColor error = w.Status->palette().color(QPalette::Text);
        if (dark)
            EXPECT_GE(contrast(error, w.Status->palette().color(QPalette::Base)), 4.5);
        else
            EXPECT_EQ(error, QColor(Qt::red));

        Tabout about("Corvexia V1.02");
        const QColor version = about.Label1->palette().color(QPalette::WindowText);
        if (dark)
            EXPECT_GE(contrast(version, about.palette().color(QPalette::Window)), 4.5);
        else
            EXPECT_EQ(version, QColor(Qt::blue));

        // The gauge's ground beyond the bar: white, or the dark palette's own.
        w.Progress->SetProgress(0);
        const QImage gauge = w.Progress->grab().toImage();
        const QColor gaugeGround = gauge.pixelColor(gauge.width() / 2, gauge.height() / 2);
        EXPECT_EQ(gaugeGround, dark ? palette.color(QPalette::Base) : QColor(Qt::white));
        finish();
    }
}

}  // namespace
}  // namespace corvexia::testing
