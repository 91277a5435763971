// Balloons through the freedesktop notification service (Linux and other
// D-Bus desktops).
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "desktop_notifications.h"
#include "tray_icon.h"

namespace kestrovia {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// Qt's Unix platform themes (xcb, Wayland) make a StatusNotifierItem of the
// tray icon when a StatusNotifierWatcher reports a host; other platforms
// (offscreen among them) keep their own tray or none.
bool QtRoutesTrayOverDBus(const QDBusConnection& bus) {
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) return false;
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcher)) return false;
  QDBusInterface watcher(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher, bus);
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

QString IconName(BalloonIcon icon) {
  switch (icon) {
    case BalloonIcon::Info:
      return QStringLiteral("dialog-information");
    case BalloonIcon::Warning:
      return QStringLiteral("dialog-warning");
    case BalloonIcon::Error:
      return QStringLiteral("dialog-error");
    case BalloonIcon::None:
      break;
  }
  return {};
}

struct Balloon {
  QString title;
  QString text;
  BalloonIcon icon;
  int msecs;
};

}  // namespace

struct DesktopNotifications::State {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QObject context;          // parent of the watchers of pending calls
  bool body_markup = true;  // until the service says otherwise: escaping is the safe side
  uint shown_id = 0;        // the notification that the next one replaces
  bool notify_pending = false;
  std::optional<Balloon> queued;

  void Send(const Balloon& balloon) {
    // A balloon asked for while the previous one's id is still on its way
    // waits for it, so that it can replace that one.
    if (notify_pending) {
      queued = balloon;
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    call << QCoreApplication::applicationName() << shown_id << IconName(balloon.icon) << balloon.title
         << (body_markup ? EscapeNotificationMarkup(balloon.text) : balloon.text) << QStringList() << hints
         << qint32{balloon.msecs};
    notify_pending = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context, [this](QDBusPendingCallWatcher* w) {
      const QDBusPendingReply<uint> reply = *w;
      if (reply.isValid()) shown_id = reply.value();
      w->deleteLater();
      notify_pending = false;
      if (queued) Send(*std::exchange(queued, std::nullopt));
    });
  }
};

std::unique_ptr<DesktopNotifications> DesktopNotifications::ForTrayIcon() {
  if (!QtRoutesTrayOverDBus(QDBusConnection::sessionBus())) return nullptr;
  return std::make_unique<DesktopNotifications>();
}

DesktopNotifications::DesktopNotifications() : state_(std::make_unique<State>()) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(state_->bus.asyncCall(call), &state_->context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &state_->context,
                   [state = state_.get()](QDBusPendingCallWatcher* w) {
                     const QDBusPendingReply<QStringList> reply = *w;
                     if (reply.isValid()) state->body_markup = reply.value().contains(QStringLiteral("body-markup"));
                     w->deleteLater();
                   });
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Show(const QString& title, const QString& text, BalloonIcon icon, int msecs) {
  state_->Send(Balloon{title, text, icon, msecs});
}

}  // namespace kestrovia
