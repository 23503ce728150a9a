/*
 * Fits the design's colours to a widget's palette: a light palette gets them unchanged, a dark one
 * gets lighter variants, chosen by measured contrast against the window's ground.
 */
#include "ui/design_colors.h"

#include <algorithm>
#include <cmath>

#include <QWidget>

namespace corvexia {

namespace {

// The contrast that text needs against its ground to be read with ease (WCAG's 4.5:1).
constexpr double ReadableContrast = 4.5;

double relativeLuminance(const QColor& color) {
    const auto linear = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double lighter = std::max(relativeLuminance(a), relativeLuminance(b));
    const double darker = std::min(relativeLuminance(a), relativeLuminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

}  // namespace

bool IsDarkPalette(const QPalette& palette) {
    // Equal lightness counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor ReadableColor(const QColor& designColor, const QPalette& palette) {
    if (!IsDarkPalette(palette)) return designColor;
    const QColor ground = palette.color(QPalette::Window);
    const QColor hsl = designColor.toHsl();
    QColor readable = designColor;
    // The contrast is tested before each step, so a colour that is readable already comes back
    // untouched. Pure blue starts at lightness 127 and goes 127, 132, up to 252 at most; if none
    // is enough, the lightest one tried is returned.
    for (int lightness = hsl.lightness(); lightness <= 255 && contrastRatio(readable, ground) < ReadableContrast;
         lightness += 5)
        readable = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), std::min(lightness, 255));
    return readable;
}

QColor GaugeGroundColor(const QPalette& palette) {
    return IsDarkPalette(palette) ? palette.color(QPalette::Base) : QColor(Qt::white);
}

void SetDesignTextColor(QWidget& widget, const QColor& designColor) {
    QPalette palette = widget.palette();
    // The colour is derived first, because the dark test reads the WindowText replaced here.
    palette.setColor(QPalette::WindowText, ReadableColor(designColor, palette));
    widget.setPalette(palette);
}

}  // namespace corvexia
