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

#include "tray/desktop_notifications.h"
#include "tray/tray_icon.h"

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

// One call to the service at a time: first the question whether it reads
// markup, then each balloon, whose id the next one needs in order to
// replace it. A balloon asked for meanwhile waits, and only the newest one.
struct DesktopNotifications::State {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QObject context;          // parent of the watchers of pending calls
  bool body_markup = true;  // unless the service says otherwise: escaping is the safe side
  uint shown_id = 0;        // the notification that the next one replaces
  bool call_pending = false;
  std::optional<Balloon> queued;

  template <typename Reply, typename Answer>
  void Call(const QString& method, const QVariantList& args, Answer answer) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    call.setArguments(args);
    call_pending = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context, [this, answer](QDBusPendingCallWatcher* w) {
      const Reply reply = *w;
      if (reply.isValid()) answer(reply.value());
      w->deleteLater();
      call_pending = false;
      if (queued) Send(*std::exchange(queued, std::nullopt));
    });
  }

  void AskForMarkup() {
    Call<QDBusPendingReply<QStringList>>(QStringLiteral("GetCapabilities"), {}, [this](const QStringList& caps) {
      body_markup = caps.contains(QStringLiteral("body-markup"));
    });
  }

  void Send(const Balloon& balloon) {
    if (call_pending) {
      queued = balloon;
      return;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    const QString body = body_markup ? EscapeNotificationMarkup(balloon.text) : balloon.text;
    Call<QDBusPendingReply<uint>>(QStringLiteral("Notify"),
                                  {QCoreApplication::applicationName(), shown_id, IconName(balloon.icon), balloon.title,
                                   body, QStringList(), hints, qint32{balloon.msecs}},
                                  [this](uint id) { shown_id = id; });
  }
};

std::unique_ptr<DesktopNotifications> DesktopNotifications::ForTrayIcon() {
  if (!QtRoutesTrayOverDBus(QDBusConnection::sessionBus())) return nullptr;
  return std::make_unique<DesktopNotifications>();
}

DesktopNotifications::DesktopNotifications() : state_(std::make_unique<State>()) { state_->AskForMarkup(); }

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Show(const QString& title, const QString& text, BalloonIcon icon, int msecs) {
  state_->Send(Balloon{title, text, icon, msecs});
}

}  // namespace kestrovia
