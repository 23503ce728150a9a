/*
 * Checks the gauge's arithmetic without a window: its starting values, the rounding of the
 * percentage, and how maximum and position limit each other.
 */
#include <gtest/gtest.h>

#include "ui/display/gauge_model.h"

namespace corvexia {
namespace {

TEST(GaugeModel, StartsEmptyWithTextHidden) {
    GaugeModel gauge;
    EXPECT_EQ(gauge.MinValue(), 0);
    EXPECT_EQ(gauge.MaxValue(), 100);
    EXPECT_EQ(gauge.Progress(), 0);
    EXPECT_FALSE(gauge.ShowText());
    EXPECT_EQ(gauge.Text(), "0%");
}

struct PercentCase {
    int maximum;
    int position;
    int percent;
};

TEST(GaugeModel, PercentIsRoundedDownAndPositionClamped) {
    const PercentCase cases[] = {
        {10, 3, 30}, {10, 0, 0}, {10, 12, 100}, {3, 1, 33}, {3, 2, 66}, {504, 503, 99}, {504, 504, 100}, {10, -4, 0},
    };
    for (const auto& c : cases) {
        GaugeModel gauge;
        // The maximum goes first: under the initial 100, a position of 503 would be cut to 100.
        gauge.SetMaxValue(c.maximum);
        gauge.SetProgress(c.position);
        EXPECT_EQ(gauge.PercentDone(), c.percent) << c.position << " of " << c.maximum;
        EXPECT_EQ(gauge.Text(), std::to_string(c.percent) + "%");
    }
}

TEST(GaugeModel, MaximumOfZeroIsIgnored) {
    GaugeModel gauge;
    gauge.SetMaxValue(7);
    gauge.SetMaxValue(0);
    EXPECT_EQ(gauge.MaxValue(), 7);
}

TEST(GaugeModel, MaximumBelowPositionPullsPositionDown) {
    GaugeModel gauge;
    gauge.SetMaxValue(10);
    gauge.SetProgress(5);
    // The position of 5 no longer fits and becomes 2, so the gauge shows 100% and not 250%.
    gauge.SetMaxValue(2);
    EXPECT_EQ(gauge.Progress(), 2);
    EXPECT_EQ(gauge.PercentDone(), 100);
}

}  // namespace
}  // namespace corvexia
