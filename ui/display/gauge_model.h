// The progress gauge's arithmetic, shared by the gauge widget and the tests' recorder.
#pragma once

#include <string>

namespace corvexia {

class GaugeModel {
public:
    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }
    int Progress() const { return progress_; }
    bool ShowText() const { return showText_; }

    // A maximum of 0 is ignored; a maximum below the position pulls the position down.
    void SetMaxValue(int maximum);
    // Clamped to minimum and maximum.
    void SetProgress(int position);
    void SetShowText(bool show) { showText_ = show; }

    // 100 * (position - minimum) / (maximum - minimum), rounded down; 0 when they are equal.
    int PercentDone() const;
    // The percentage followed by "%".
    std::string Text() const;

private:
    int minValue_ = 0;
    int maxValue_ = 100;
    int progress_ = 0;
    bool showText_ = false;
};

}  // namespace corvexia
