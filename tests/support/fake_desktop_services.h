#pragma once
// A panel's StatusNotifierWatcher and a notification service, served by the
// test itself on its own connection to the session bus, from a thread of its
// own (Qt asks the watcher synchronously): the program's Qt then takes the
// StatusNotifier route for its tray icon and hands its balloons over, and the
// test reads what arrived.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QImage>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <QVariantMap>

namespace kestrovia::testing {

struct Notified {
  uint replaces;
  QString icon;
  QString summary;
  QString body;
  int timeout;
  QString desktop_entry;
  QImage image;  // the image-data hint as the service reads it; null without one
};

// The image-data hint's "(iiibiiay)": a null image when it is malformed.
inline QImage ReadImageData(const QVariant& hint) {
  if (!hint.canConvert<QDBusArgument>()) return {};
  const QDBusArgument arg = hint.value<QDBusArgument>();
  int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
  bool alpha = false;
  QByteArray bytes;
  arg.beginStructure();
  arg >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
  arg.endStructure();
  if (bits != 8 || channels != (alpha ? 4 : 3) || stride < width * channels || bytes.size() < stride * height)
    return {};
  QImage image(reinterpret_cast<const uchar*>(bytes.constData()), width, height, stride,
               alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  return image.copy();
}

class FakeWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)

 public:
  bool IsStatusNotifierHostRegistered() const { return true; }
  int ProtocolVersion() const { return 0; }
  QStringList RegisteredStatusNotifierItems() const {
    QMutexLocker lock(&mutex_);
    return items_;
  }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) {
    QMutexLocker lock(&mutex_);
    items_ << service;
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  mutable QMutex mutex_;
  QStringList items_;
};

class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  void SetMarkup(bool markup) {
    QMutexLocker lock(&mutex_);
    markup_ = markup;
  }
  QList<Notified> Received() const {
    QMutexLocker lock(&mutex_);
    return received_;
  }

 public slots:
  QStringList GetCapabilities() {
    QMutexLocker lock(&mutex_);
    return markup_ ? QStringList{"body", "body-markup"} : QStringList{"body"};
  }
  uint Notify(const QString&, uint replaces_id, const QString& app_icon, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap& hints, int expire_timeout) {
    QMutexLocker lock(&mutex_);
    received_ << Notified{replaces_id,
                          app_icon,
                          summary,
                          body,
                          expire_timeout,
                          hints.value("desktop-entry").toString(),
                          ReadImageData(hints.value("image-data"))};
    return replaces_id ? replaces_id : ++last_id_;
  }
  void CloseNotification(uint) {}

 signals:
  void NotificationClosed(uint id, uint reason);
  void ActionInvoked(uint id, const QString& action);

 private:
  mutable QMutex mutex_;
  bool markup_ = true;
  uint last_id_ = 40;
  QList<Notified> received_;
};

// Both services on a bus connection of their own, for the test's lifetime.
class FakeDesktopServices {
 public:
  // False when the session bus cannot be reached or the names are taken.
  bool Start() {
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "kestrovia-fake-panel");
    if (!bus_.isConnected()) return false;
    watcher = new FakeWatcher;
    notifications = new FakeNotifications;
    const auto all = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
    if (!bus_.registerObject("/StatusNotifierWatcher", watcher, all) ||
        !bus_.registerObject("/org/freedesktop/Notifications", notifications, all))
      return false;
    watcher->moveToThread(&thread_);
    notifications->moveToThread(&thread_);
    thread_.start();
    return bus_.registerService("org.kde.StatusNotifierWatcher") &&
           bus_.registerService("org.freedesktop.Notifications");
  }
  ~FakeDesktopServices() {
    if (bus_.isConnected()) {
      bus_.unregisterObject("/StatusNotifierWatcher");
      bus_.unregisterObject("/org/freedesktop/Notifications");
      QDBusConnection::disconnectFromBus("kestrovia-fake-panel");
    }
    thread_.quit();
    thread_.wait();
    delete watcher;
    delete notifications;
  }
  QDBusConnection& Bus() { return bus_; }

  FakeWatcher* watcher = nullptr;
  FakeNotifications* notifications = nullptr;

 private:
  QThread thread_;
  QDBusConnection bus_{QString()};
};

}  // namespace kestrovia::testing
