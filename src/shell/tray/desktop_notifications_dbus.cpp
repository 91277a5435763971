// Balloons through the freedesktop notification service (Linux and other
// D-Bus desktops).
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "tray/desktop_notifications.h"

namespace kestrovia {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

struct Balloon {
  QString title;
  QString text;
  int msecs;
};

// The image-data hint: width, height, bytes per row, alpha, bits per sample,
// channels, then the pixels as RGBA bytes, row by row (the "(iiibiiay)" of
// the notification protocol).
struct ImageData {
  QImage rgba;
};

QDBusArgument& operator<<(QDBusArgument& out, const ImageData& image) {
  const QImage& rgba = image.rgba;
  out.beginStructure();
  out << rgba.width() << rgba.height() << int(rgba.bytesPerLine()) << true << 8 << 4
      << QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
  out.endStructure();
  return out;
}

// Only sent; QtDBus wants both directions of a type it marshals.
const QDBusArgument& operator>>(const QDBusArgument& in, ImageData&) { return in; }

}  // namespace
}  // namespace kestrovia

Q_DECLARE_METATYPE(kestrovia::ImageData)

namespace kestrovia {

// One call to the service at a time: first the question whether it reads
// markup, then each balloon, whose id the next one needs in order to
// replace it. A balloon asked for meanwhile waits, and only the newest one.
struct DesktopNotifications::State {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QObject context;  // parent of the watchers of pending calls
  QDBusServiceWatcher owner{kService, bus, QDBusServiceWatcher::WatchForOwnerChange};
  bool registered = false;  // a service owns the name now
  bool body_markup = true;  // unless the service says otherwise: escaping is the safe side
  uint shown_id = 0;        // the notification that the next one replaces
  bool call_pending = false;
  std::optional<Balloon> queued;
  QVariant image;  // the image-data hint, or nothing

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
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntryName));
    if (image.isValid()) hints.insert(QStringLiteral("image-data"), image);
    const QString body = body_markup ? EscapeNotificationMarkup(balloon.text) : balloon.text;
    Call<QDBusPendingReply<uint>>(QStringLiteral("Notify"),
                                  {QStringLiteral("Kestrovia"), shown_id, QString::fromLatin1(kIconName), balloon.title,
                                   body, QStringList(), hints, qint32{balloon.msecs}},
                                  [this](uint id) { shown_id = id; });
  }
};

std::unique_ptr<DesktopNotifications> DesktopNotifications::ForDesktop() {
  // The offscreen and minimal platforms stand for no desktop at all.
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) return nullptr;
  if (!QDBusConnection::sessionBus().isConnected()) return nullptr;
  return std::make_unique<DesktopNotifications>();
}

DesktopNotifications::DesktopNotifications() : state_(std::make_unique<State>()) {
  qDBusRegisterMetaType<ImageData>();
  State& s = *state_;
  // Asked once here, then followed: a daemon may start or end at any time.
  // A service that the bus could start is not asked for: a desktop that
  // runs no daemon has chosen so, and Qt's balloon serves it.
  if (QDBusConnectionInterface* bus = s.bus.interface()) s.registered = bus->isServiceRegistered(kService);
  QObject::connect(&s.owner, &QDBusServiceWatcher::serviceOwnerChanged, &s.context,
                   [&s](const QString&, const QString&, const QString& new_owner) {
                     // Another daemon knows neither the shown balloon nor, yet, its markup.
                     s.registered = !new_owner.isEmpty();
                     s.shown_id = 0;
                     if (s.registered && !s.call_pending) s.AskForMarkup();
                   });
  if (Available()) s.AskForMarkup();
}

bool DesktopNotifications::Available() const { return state_->registered; }

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::SetImage(const QImage& image) {
  if (image.isNull()) {
    state_->image = QVariant();
    return;
  }
  state_->image = QVariant::fromValue(ImageData{image.convertToFormat(QImage::Format_RGBA8888)});
}

void DesktopNotifications::Show(const QString& title, const QString& text, int msecs) {
  state_->Send(Balloon{title, text, msecs});
}

}  // namespace kestrovia
