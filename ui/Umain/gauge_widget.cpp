#include "ui/Umain/gauge_widget.h"

#include <QPainter>
#include <utility>

#include "ui/design_colors.h"
#include "ui/ui_fonts.h"

namespace corvexia {

namespace {
constexpr int BorderWidth = 1;
constexpr int TextPixelSize = 12;

QRgb inverted(QRgb color) {
    return qRgb(255 - qRed(color), 255 - qGreen(color), 255 - qBlue(color));
}
}  // namespace

TCGauge::TCGauge(QWidget* parent) : QWidget(parent) {
    setFont(windowFont(TextPixelSize));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TCGauge::SetMaxValue(int maximum) {
    model_.SetMaxValue(maximum);
    update();
}

void TCGauge::SetProgress(int position) {
    model_.SetProgress(position);
    update();
}

void TCGauge::SetShowText(bool show) {
    model_.SetShowText(show);
    update();
}

QRect TCGauge::BarRect() const {
    const QRect inner = rect().adjusted(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth);
    return QRect(inner.topLeft(), QSize(inner.width() * model_.PercentDone() / 100, inner.height()));
}

void TCGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // On a dark palette the ground is the palette's and the border its text colour.
    const QRgb ground = GaugeGroundColor(palette()).rgb();
    painter.fillRect(rect(), QColor(ground));
    painter.setPen(IsDarkPalette(palette()) ? palette().color(QPalette::WindowText) : QColor(Qt::black));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect bar = BarRect();
    painter.fillRect(bar, QColor(BarColor));
    if (!model_.ShowText()) return;
    // The text is inverted against what lies under it: black over the white part,
    // magenta (the inverse of lime) over the bar. Drawn once per part, clipped, so the
    // smoothed edges blend with their own background.
    painter.setFont(font());
    const QRect rest(bar.right() + 1, 0, width() - bar.right() - 1, height());
    for (const auto& [part, under] : {std::pair{bar, BarColor}, std::pair{rest, ground}}) {
        painter.setClipRect(part);
        painter.setPen(QColor(inverted(under)));
        painter.drawText(rect(), Qt::AlignCenter, Text());
    }
}

}  // namespace corvexia
