// The desktop notice where there is no tray (offscreen has none): it goes to
// the notification service on the session bus. A bus of our own (a real
// dbus-daemon) with a stand-in service on it takes the call and keeps what
// it was told.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QVariantMap>
#include <QWidget>

#include "app/desktop_notice.h"

namespace quorvel {

// The one method of org.freedesktop.Notifications a notice calls.
class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    QString app, icon, summary, body;
    uint replaces = 0;
    int expiry = 0;
  };
  std::vector<Call> calls;

 public Q_SLOTS:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int expiry) {
    (void)actions;
    (void)hints;
    calls.push_back({app, icon, summary, body, replaces, expiry});
    return static_cast<uint>(calls.size());
  }
};

namespace {

TEST(DesktopNoticeTest, WithoutATrayTheNotificationServiceIsTold) {
  QProcess bus;
  bus.start(QStringLiteral(QUORVEL_DBUS_DAEMON), {"--session", "--nofork", "--print-address"});
  ASSERT_TRUE(bus.waitForStarted());
  ASSERT_TRUE(bus.waitForReadyRead(10'000));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  ASSERT_FALSE(address.isEmpty());
  // The program's own connection is the session bus, read from here on first use.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

  NotificationService service;
  {
    QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("notification-service"));
    ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                      QDBusConnection::ExportAllSlots));
  }

  QWidget window;
  std::unique_ptr<Notifier> notifier = MakeDesktopNotifier(&window);
  notifier->Notify(QString::fromUtf8("a.com 变为被封"), QString::fromUtf8("接口“<甲 & 乙>”：a.com 由正常变为被封"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !service.calls.empty(); }, 10'000));
  ASSERT_EQ(service.calls.size(), 1u);
  const NotificationService::Call& call = service.calls[0];
  EXPECT_EQ(call.app, QStringLiteral("Quorvel"));
  EXPECT_EQ(call.icon, QStringLiteral("quorvel"));
  EXPECT_EQ(call.summary, QString::fromUtf8("a.com 变为被封"));
  // Servers may read the body as markup.
  EXPECT_EQ(call.body, QString::fromUtf8("接口“&lt;甲 &amp; 乙&gt;”：a.com 由正常变为被封"));
  EXPECT_EQ(call.replaces, 0u);
  EXPECT_EQ(call.expiry, -1);

  QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
  bus.terminate();
  bus.waitForFinished();
}

}  // namespace
}  // namespace quorvel

#include "desktop_notice_test.moc"
