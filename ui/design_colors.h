// The design's colours (blue values, a red caption and error text, the gauge's white
// ground and lime bar) as they are on a light palette, and readable variants of them on a
// dark one, where pure blue on a dark ground can hardly be read and a white gauge glares.
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace corvexia {

// A palette whose window ground is darker than its text: a dark desktop theme.
bool IsDarkPalette(const QPalette& palette);

// The colour the design gives, on a light palette; on a dark one, the same hue and
// saturation made just light enough to be read on the window's ground (a contrast of
// 4.5:1).
QColor ReadableColor(const QColor& designColor, const QPalette& palette);

// The gauge's ground: white on a light palette, the palette's own base on a dark one.
QColor GaugeGroundColor(const QPalette& palette);

// Gives widget's text the design's colour, as ReadableColor derives it from the palette
// it has.
void SetDesignTextColor(QWidget& widget, const QColor& designColor);

}  // namespace corvexia
