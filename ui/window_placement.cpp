/*
 * Centres a window's frame on its owner's frame, or else on the primary screen.
 */
#include "ui/window_placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace corvexia {

void placeCentredOn(QWidget& window, const QWidget* owner) {
    QRect area;
    if (owner)
        area = owner->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->geometry();
    // With no owner and no screen, the window stays put.
    if (area.isNull()) return;
    // move() places the frame's corner, so the size includes the frame.
    QRect placed(QPoint(0, 0), window.frameGeometry().size());
    placed.moveCenter(area.center());
    window.move(placed.topLeft());
}

}  // namespace corvexia
