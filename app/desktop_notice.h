#pragma once
// Desktop notices: while the window re-checks its candidates by itself the
// user is usually doing something else, so a domain that turned blocked is
// told outside the window too. The window hands its notices to a Notifier;
// the program's one shows them as the system tray's message where the
// desktop has a tray, else through the desktop's notification service
// (org.freedesktop.Notifications on the session bus, where Qt has D-Bus),
// else not at all (the window's own report after the round still names
// the changes). Tests put a notifier of their own in its place.

#include <memory>
#include <optional>
#include <vector>

#include <QString>

class QWidget;

namespace quorvel {

namespace store {
struct Change;
}

class Notifier {
 public:
  virtual ~Notifier() = default;
  // One notice: a short summary line and the text under it (plain text).
  virtual void Notify(const QString& summary, const QString& body) = 0;
};

// The tray's message, else the notification service, else nothing; decided
// at each notice, so a tray that appears later is used. window (not owned,
// outlives the notifier) lends its icon and is raised when the notice or
// the tray icon is clicked.
std::unique_ptr<Notifier> MakeDesktopNotifier(QWidget* window);

struct Notice {
  QString summary;
  QString body;
};

// The notice for the changes a round found: those from normal to blocked,
// "shop88.com 变为被封" (or "3 个域名变为被封") over one line per domain,
// the first few of them; nullopt when none turned blocked.
std::optional<Notice> TurnedBlockedNotice(const std::vector<store::Change>& changes);

}  // namespace quorvel
