/*
 * Builds each font from a list of families that Qt tries in order, so a missing face falls through
 * to the next.
 */
#include "ui/ui_fonts.h"

#include <QStringList>

namespace corvexia {

namespace {
QFont fontOf(const QStringList& families, int pixelSize, bool bold) {
    QFont font;
    font.setFamilies(families);
    // Pixels, unlike points, keep the size independent of the screen's DPI.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}
}  // namespace

QFont windowFont(int pixelSize) {
    return fontOf({"MS Sans Serif", "Liberation Sans", "DejaVu Sans", "Sans Serif"}, pixelSize, false);
}

QFont arialFont(int pixelSize, bool bold) {
    return fontOf({"Arial", "Liberation Sans", "DejaVu Sans", "Sans Serif"}, pixelSize, bold);
}

QFont gulimFont(int pixelSize, bool bold) {
    // The Korean name comes first, then its Latin spelling for systems that list only that.
    return fontOf({QString::fromUtf8("굴림"), "Gulim", "Noto Sans CJK KR", "NanumGothic", "UnDotum", "Sans Serif"},
                  pixelSize, bold);
}

QFont courierFont(int pixelSize) {
    return fontOf({"Courier New", "Liberation Mono", "DejaVu Sans Mono", "Monospace"}, pixelSize, false);
}

}  // namespace corvexia
