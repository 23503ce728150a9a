#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "ui/Umain/desktop_notification.h"

namespace corvexia {

void ShowDesktopNotification(QWidget*, const QString& summary, const QString& body) {
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry lets the desktop show the program's name and icon, and bring the
    // window up when the note is clicked.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("corvexia")}};
    notify << QStringLiteral("Corvexia") << 0u << QStringLiteral("corvexia") << summary << body << QStringList()
           << hints << -1;
    // Sent without waiting: a desktop without the service answers with an error nobody
    // needs to see.
    QDBusConnection::sessionBus().send(notify);
}

}  // namespace corvexia
