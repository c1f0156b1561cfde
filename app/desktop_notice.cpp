#include "app/desktop_notice.h"

#include <string>

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QtWidgets/qtwidgetsglobal.h>
#if QT_CONFIG(systemtrayicon)
#include <QSystemTrayIcon>
#endif

#if defined(QUORVEL_HAVE_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#endif

#include "app/window_text.h"
#include "check/alerts.h"
#include "check/messages.h"
#include "store/verdict_store.h"

namespace quorvel {
namespace {

// A notice is read at a glance: past this many domains the rest are counted.
constexpr std::size_t kNoticeLines = 5;

class DesktopNotifier : public Notifier {
 public:
  explicit DesktopNotifier(QWidget* window) : window_(window) {}
  ~DesktopNotifier() override {
#if QT_CONFIG(systemtrayicon)
    delete tray_;
#endif
  }

  void Notify(const QString& summary, const QString& body) override {
#if QT_CONFIG(systemtrayicon)
    if (QSystemTrayIcon::isSystemTrayAvailable() && window_ != nullptr) {
      ShowInTray(summary, body);
      return;
    }
#endif
#if defined(QUORVEL_HAVE_DBUS)
    SendToService(summary, body);
#else
    (void)summary;
    (void)body;
#endif
  }

 private:
#if QT_CONFIG(systemtrayicon)
  void ShowInTray(const QString& summary, const QString& body) {
    if (tray_ == nullptr) {
      // A tray message needs an icon in the tray; it stays there from the
      // first notice on, and a click on it (or on the message) brings the
      // window up.
      tray_ = new QSystemTrayIcon(window_->windowIcon());
      tray_->setToolTip(window_->windowTitle());
      auto raise = [window = window_] {
        if (window == nullptr) return;
        window->showNormal();
        window->raise();
        window->activateWindow();
      };
      QObject::connect(tray_, &QSystemTrayIcon::activated, raise);
      QObject::connect(tray_, &QSystemTrayIcon::messageClicked, raise);
    }
    tray_->show();
    tray_->showMessage(summary, body, QSystemTrayIcon::Warning);
  }
#endif

#if defined(QUORVEL_HAVE_DBUS)
  static void SendToService(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, id to replace (none), icon, summary, body, actions, hints,
    // expiry (the server's default). Servers may read the body as markup,
    // so a "<" or "&" in an interface's name is escaped.
    call << QStringLiteral("Quorvel") << 0u << QStringLiteral("quorvel") << summary << body.toHtmlEscaped()
         << QStringList() << QVariantMap() << -1;
    // Sent without waiting for the answer: the window never waits on the bus.
    bus.send(call);
  }
#endif

  QPointer<QWidget> window_;
#if QT_CONFIG(systemtrayicon)
  QSystemTrayIcon* tray_ = nullptr;
#endif
};

}  // namespace

std::unique_ptr<Notifier> MakeDesktopNotifier(QWidget* window) { return std::make_unique<DesktopNotifier>(window); }

std::optional<Notice> TurnedBlockedNotice(const std::vector<store::Change>& changes) {
  std::vector<const store::Change*> blocked;
  for (const store::Change& change : changes) {
    if (change.from == store::StoredVerdict::kNormal && change.to == store::StoredVerdict::kBlocked) {
      blocked.push_back(&change);
    }
  }
  if (blocked.empty()) return std::nullopt;
  Notice notice;
  notice.summary = blocked.size() == 1
                       ? Utf8Widget(Fill(Tr("{1} turned blocked"), {blocked.front()->domain}))
                       : Utf8Widget(Fill(Tr("{1} domains turned blocked"), {std::to_string(blocked.size())}));
  QStringList lines;
  for (std::size_t i = 0; i < blocked.size() && i < kNoticeLines; ++i) {
    lines.append(Utf8Widget(ChangeSentence(*blocked[i])));
  }
  if (blocked.size() > kNoticeLines) {
    lines.append(Utf8Widget(Fill(Tr("and {1} more"), {std::to_string(blocked.size() - kNoticeLines)})));
  }
  notice.body = lines.join(QLatin1Char('\n'));
  return notice;
}

}  // namespace quorvel
