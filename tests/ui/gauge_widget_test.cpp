/*
 * Checks a progress gauge from two sides: the position and text it keeps, and the pixels it draws,
 * read from a picture taken without showing it. The value tests set a maximum before a position,
 * since the position is held within the maximum in force. The painting tests share a fixture that
 * gives each test a new gauge and renders it at 200 by 21 pixels, so that columns and rows can be
 * named by number.
 */
#include "ui/Umain/gauge_widget.h"

#include <QImage>

#include <gtest/gtest.h>

namespace corvexia {
namespace {

struct GaugeCase {
    int maximum;
    int position;
    int percent;
    int progressAfter;
};

class GaugeWidgetTest : public ::testing::TestWithParam<GaugeCase> {};

TEST_P(GaugeWidgetTest, ShowsThePercentageDone) {
    TCGauge gauge;
    gauge.SetMaxValue(GetParam().maximum);
    gauge.SetProgress(GetParam().position);
    EXPECT_EQ(gauge.Model().Progress(), GetParam().progressAfter);
    EXPECT_EQ(gauge.Text(), QString::number(GetParam().percent) + "%");
}

// The percentage is cut, not rounded: 2 of 3 is 66.67 and shows as 66. A position outside the
// range moves to its nearer end, so 12 of 10 is kept as 10 and -4 as 0.
INSTANTIATE_TEST_SUITE_P(Cases, GaugeWidgetTest,
                         ::testing::Values(GaugeCase{10, 3, 30, 3}, GaugeCase{10, 0, 0, 0}, GaugeCase{10, 12, 100, 10},
                                           GaugeCase{10, -4, 0, 0}, GaugeCase{3, 2, 66, 2},
                                           // A maximum of 0 is ignored: the gauge keeps 100.
                                           GaugeCase{0, 30, 30, 30}));

TEST(GaugeWidgetRulesTest, NewMaximumBelowThePositionPullsItDown) {
    TCGauge gauge;
    gauge.SetMaxValue(10);
    gauge.SetProgress(5);
    gauge.SetMaxValue(2);
    EXPECT_EQ(gauge.Model().Progress(), 2);
    EXPECT_EQ(gauge.Text(), "100%");
}

// The painted gauge: border, lime bar over the share done, white beyond, and the text
// only when it is switched on.
class GaugePaintTest : public ::testing::Test {
protected:
    QImage paint() {
        gauge.resize(200, 21);
        // This format gives each pixel full alpha, as qRgb() does, so colours compare equal as
        // plain numbers.
        return gauge.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Pixels in the row band where the text stands that are neither lime nor white.
    static int textPixels(const QImage& image, int from, int to) {
        // At height 21 the rows are 3 to 17, clear of the border. The column "to" is not counted:
        // 1 and 199 cover columns 1 to 198.
        int count = 0;
        for (int y = 3; y < image.height() - 3; ++y)
            for (int x = from; x < to; ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (pixel != TCGauge::BarColor && pixel != TCGauge::BackColor) ++count;
            }
        return count;
    }
    TCGauge gauge;
};

TEST_F(GaugePaintTest, FillsTheShareDoneInLime) {
    gauge.SetMaxValue(4);
    gauge.SetProgress(1);
    const QImage image = paint();
    EXPECT_EQ(image.pixel(0, 10), qRgb(0, 0, 0)) << "single-line border";
    EXPECT_EQ(image.pixel(199, 10), qRgb(0, 0, 0));
    // The border leaves 198 columns; a quarter is 49.5, cut to 49, so the bar takes columns 1 to
    // 49.
    EXPECT_EQ(gauge.BarRect(), QRect(1, 1, 49, 19));
    EXPECT_EQ(image.pixel(25, 10), TCGauge::BarColor);
    EXPECT_EQ(image.pixel(51, 10), TCGauge::BackColor);
    EXPECT_EQ(image.pixel(190, 10), TCGauge::BackColor);
    EXPECT_EQ(textPixels(image, 1, 199), 0) << "the text is hidden at start";
}

TEST_F(GaugePaintTest, TextIsCentredAndInvertedOverTheBar) {
    gauge.SetMaxValue(100);
    // Half of 198 is 99, so the bar ends at column 99 and white begins at 100.
    gauge.SetProgress(50);
    gauge.SetShowText(true);
    const QImage image = paint();
    // "50%" straddles the middle: its left half lies on the bar, its right half on white.
    EXPECT_GT(textPixels(image, 70, 100), 0);
    EXPECT_GT(textPixels(image, 100, 130), 0);
    EXPECT_EQ(textPixels(image, 1, 60), 0);
    EXPECT_EQ(textPixels(image, 140, 199), 0);
    bool magentaOnBar = false, blackOnWhite = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 70; x < 100; ++x) magentaOnBar |= image.pixel(x, y) == qRgb(255, 0, 255);
        for (int x = 101; x < 130; ++x) blackOnWhite |= image.pixel(x, y) == qRgb(0, 0, 0);
    }
    EXPECT_TRUE(magentaOnBar) << "the inverse of lime over the bar";
    EXPECT_TRUE(blackOnWhite) << "the inverse of white beyond it";
}

}  // namespace
}  // namespace corvexia
