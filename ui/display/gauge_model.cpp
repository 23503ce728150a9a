/*
 * Keeps the gauge's position within its limits and derives the percentage from it.
 */
#include "ui/display/gauge_model.h"

#include <algorithm>

namespace corvexia {

void GaugeModel::SetMaxValue(int maximum) {
    if (maximum == 0) return;
    maxValue_ = maximum;
    // std::clamp needs minimum <= maximum, so a negative maximum takes the minimum down too.
    if (minValue_ > maxValue_) minValue_ = maxValue_;
    if (progress_ > maxValue_) progress_ = maxValue_;
}

void GaugeModel::SetProgress(int position) {
    progress_ = std::clamp(position, minValue_, maxValue_);
}

int GaugeModel::PercentDone() const {
    if (maxValue_ == minValue_) return 0;
    // Widened so that 100 * done cannot overflow; 2 of 3 gives 66.
    const long long done = static_cast<long long>(progress_) - minValue_;
    const long long span = static_cast<long long>(maxValue_) - minValue_;
    return static_cast<int>(100 * done / span);
}

std::string GaugeModel::Text() const {
    return std::to_string(PercentDone()) + "%";
}

}  // namespace corvexia
