// The note on the desktop as the notification service receives it: a service of the
// test's own on the session bus takes the call. Runs where a session bus is (CTest starts
// this test in a D-Bus session of its own); skipped elsewhere.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

#include "tests/ui/ui_support.h"
#include "ui/Umain/desktop_notification.h"

namespace corvexia::testing {
namespace {

class NotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Note {
        QString application, icon, summary, body;
        QVariantMap hints;
    };
    std::vector<Note> notes;

public Q_SLOTS:
    uint Notify(const QString& application, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        notes.push_back({application, icon, summary, body, hints});
        return static_cast<uint>(notes.size());
    }
};

TEST(DesktopNotificationTest, TheNoteReachesTheDesktopsNotificationService) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    if (bus.interface()->isServiceRegistered("org.freedesktop.Notifications"))
        GTEST_SKIP() << "the desktop's own notification service runs";
    NotificationService service;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

    ShowDesktopNotification(nullptr, "Board failed", "ATmega32 on /dev/ttyUSB0 failed: no Flash file read");
    ASSERT_TRUE(pumpUntil([&] { return !service.notes.empty(); }));
    const NotificationService::Note& note = service.notes.front();
    EXPECT_EQ(note.application, "Corvexia");
    EXPECT_EQ(note.icon, "corvexia");
    EXPECT_EQ(note.summary, "Board failed");
    EXPECT_EQ(note.body, "ATmega32 on /dev/ttyUSB0 failed: no Flash file read");
    EXPECT_EQ(note.hints.value("desktop-entry").toString(), "corvexia");
    bus.unregisterService("org.freedesktop.Notifications");
}

}  // namespace
}  // namespace corvexia::testing

#include "desktop_notification_test.moc"
