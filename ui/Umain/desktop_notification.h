// A note on the desktop for an operator who looks at another window: one per system.
// On Linux it goes to the desktop's notification service (org.freedesktop.Notifications on
// the session bus); elsewhere it is the system tray's message.
#pragma once

#include <QString>

class QWidget;

namespace corvexia {

// Shows summary and body; nothing happens where the desktop has no way to show it. Does
// not wait for the desktop.
void ShowDesktopNotification(QWidget* window, const QString& summary, const QString& body);

}  // namespace corvexia
