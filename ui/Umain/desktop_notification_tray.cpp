#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "ui/Umain/desktop_notification.h"

namespace corvexia {

namespace {
// Long enough to be read; the tray icon goes with the message.
constexpr int MessageMs = 10000;
}  // namespace

void ShowDesktopNotification(QWidget* window, const QString& summary, const QString& body) {
    if (!window || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    auto* tray = window->findChild<QSystemTrayIcon*>(QStringLiteral("notificationTray"));
    if (!tray) {
        tray = new QSystemTrayIcon(window->windowIcon(), window);
        tray->setObjectName(QStringLiteral("notificationTray"));
        QObject::connect(tray, &QSystemTrayIcon::messageClicked, window, [window] {
            window->showNormal();
            window->activateWindow();
        });
    }
    tray->show();
    tray->showMessage(summary, body, QSystemTrayIcon::Information, MessageMs);
    QTimer::singleShot(MessageMs, tray, [tray] { tray->hide(); });
}

}  // namespace corvexia
