// Desktops whose panel hosts StatusNotifierItems: Qt then shows the tray
// icon over D-Bus, and the balloons go to the freedesktop notification
// service (as they do beside any tray while such a service runs). This test runs on the private X server and session
// bus of with-desktop.sh, where it serves the panel's StatusNotifierWatcher and a notification service itself, from a
// thread of its own (Qt asks the watcher synchronously); its Qt then takes that route for real.
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMutex>
#include <QPixmap>
#include <QSignalSpy>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QVariantMap>
#include <memory>

#include "tray/tray_icon.h"
#include "tray/tray_presence.h"

using namespace kestrovia;

namespace {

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
QImage ReadImageData(const QVariant& hint) {
  if (!hint.canConvert<QDBusArgument>()) return {};
  const QDBusArgument arg = hint.value<QDBusArgument>();
  int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
  bool alpha = false;
  QByteArray bytes;
  arg.beginStructure();
  arg >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
  arg.endStructure();
  if (bits != 8 || channels != (alpha ? 4 : 3) || stride < width * channels || bytes.size() < stride * height) return {};
  QImage image(reinterpret_cast<const uchar*>(bytes.constData()), width, height, stride,
               alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  return image.copy();
}

}  // namespace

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
    received_ << Notified{replaces_id,    app_icon,
                          summary,        body,
                          expire_timeout, hints.value("desktop-entry").toString(),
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

class DesktopNotificationsTest : public QObject {
  Q_OBJECT

  QThread services_;
  FakeWatcher* watcher_ = nullptr;
  FakeNotifications* notifications_ = nullptr;
  QDBusConnection bus_{QString()};

  static void ShowIcon(TrayIcon& tray) {
    QPixmap image(16, 16);
    image.fill(Qt::yellow);
    tray.SetIconList({QIcon(image)});
    tray.SetIconVisible(true);
  }

  // Calls the tray icon's item the way a panel does on a click, and waits
  // for the call to be answered.
  bool ActivateItem() {
    const QStringList items = watcher_->RegisteredStatusNotifierItems();
    if (items.isEmpty()) return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(items.last(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    call << 0 << 0;
    QDBusPendingCallWatcher answered(bus_.asyncCall(call));
    QSignalSpy finished(&answered, &QDBusPendingCallWatcher::finished);
    return finished.wait(20000) && !answered.isError();
  }

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || QGuiApplication::platformName() != "xcb")
      QSKIP("needs the X server and session bus of with-desktop.sh");
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "kestrovia-fake-panel");
    QVERIFY(bus_.isConnected());
    watcher_ = new FakeWatcher;
    notifications_ = new FakeNotifications;
    const auto all = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
    QVERIFY(bus_.registerObject("/StatusNotifierWatcher", watcher_, all));
    QVERIFY(bus_.registerObject("/org/freedesktop/Notifications", notifications_, all));
    // Served from their own thread: Qt asks the watcher synchronously.
    watcher_->moveToThread(&services_);
    notifications_->moveToThread(&services_);
    services_.start();
    QVERIFY(bus_.registerService("org.kde.StatusNotifierWatcher"));
    QVERIFY(bus_.registerService("org.freedesktop.Notifications"));
  }

  void cleanupTestCase() {
    if (bus_.isConnected()) {
      bus_.unregisterObject("/StatusNotifierWatcher");
      bus_.unregisterObject("/org/freedesktop/Notifications");
      QDBusConnection::disconnectFromBus("kestrovia-fake-panel");
    }
    services_.quit();
    services_.wait();
    delete watcher_;
    delete notifications_;
  }

  void balloonTextIsShownAsItStands_data() {
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("body");
    QTest::newRow("service reads markup: escaped") << true << "&lt;Pepa&gt; &lt;b&gt;x&lt;/b&gt; &amp;amp; y";
    QTest::newRow("service reads plain text: unchanged") << false << "<Pepa> <b>x</b> &amp; y";
  }
  void balloonTextIsShownAsItStands() {
    QFETCH(bool, markup);
    notifications_->SetMarkup(markup);
    const qsizetype before = notifications_->Received().size();
    TrayIcon tray;
    ShowIcon(tray);
    QVERIFY(TrayIcon::TrayAvailable());
    tray.ShowBalloon("Kestrovia", "<Pepa> <b>x</b> &amp; y", BalloonIcon::Info, 20);
    QTRY_COMPARE_WITH_TIMEOUT(notifications_->Received().size(), before + 1, 20000);
    const Notified got = notifications_->Received().last();
    QCOMPARE(got.summary, QStringLiteral("Kestrovia"));
    QTEST(got.body, "body");
    QCOMPARE(got.icon, QStringLiteral("kestrovia"));                // the installed emblem
    QCOMPARE(got.desktop_entry, QStringLiteral(KESTROVIA_APP_ID));  // the installed entry's name
    QCOMPARE(got.timeout, 20000);
    QCOMPARE(got.replaces, 0u);
  }

  // The emblem goes as the picture itself too, drawn at the size the
  // daemons show, for daemons that cannot find the icon by its name.
  void balloonCarriesTheEmblem() {
    const qsizetype before = notifications_->Received().size();
    TrayIcon tray;
    ShowIcon(tray);
    const QIcon emblem = LoadImageList1().at(int(TrayImage::Emblem));
    tray.SetBalloonImage(emblem);
    tray.ShowBalloon("Kestrovia", "ahoj", BalloonIcon::Info, 20);
    QTRY_COMPARE_WITH_TIMEOUT(notifications_->Received().size(), before + 1, 20000);
    const QImage got = notifications_->Received().last().image;
    const QImage drawn = QImage(":/kestrovia/images/emblem-48.png").convertToFormat(QImage::Format_RGBA8888);
    QCOMPARE(got.size(), QSize(48, 48));
    QCOMPARE(got, drawn);
    QCOMPARE(notifications_->Received().last().icon, QStringLiteral("kestrovia"));
  }

  // Each balloon replaces the one before; balloons asked for while the
  // service has not answered yet come down to the newest.
  void newBalloonReplacesTheShownOne() {
    notifications_->SetMarkup(false);
    const qsizetype before = notifications_->Received().size();
    TrayIcon tray;
    ShowIcon(tray);
    tray.ShowBalloon("Kestrovia", "A", BalloonIcon::Info, 20);
    QTRY_COMPARE_WITH_TIMEOUT(notifications_->Received().size(), before + 1, 20000);
    tray.ShowBalloon("Kestrovia", "B", BalloonIcon::Info, 20);
    QTRY_COMPARE_WITH_TIMEOUT(notifications_->Received().size(), before + 2, 20000);
    // One call at a time: while one waits for its answer, a newer balloon
    // takes the place of one not sent yet. C goes out at once unless B's
    // answer is still on its way (the service has B, the program may not
    // have its answer yet); D never does, E always, last.
    tray.ShowBalloon("Kestrovia", "C", BalloonIcon::Info, 20);
    tray.ShowBalloon("Kestrovia", "D", BalloonIcon::Info, 20);
    tray.ShowBalloon("Kestrovia", "E", BalloonIcon::Info, 20);
    QTRY_COMPARE_WITH_TIMEOUT(notifications_->Received().last().body, QStringLiteral("E"), 20000);

    QStringList bodies;
    QList<uint> replaced;
    for (const Notified& got : notifications_->Received().mid(before)) {
      bodies << got.body;
      replaced << got.replaces;
    }
    if (bodies.size() == 3) {
      QCOMPARE(bodies, (QStringList{"A", "B", "E"}));
    } else {
      QCOMPARE(bodies, (QStringList{"A", "B", "C", "E"}));
    }
    QCOMPARE(replaced.at(0), 0u);
    QVERIFY(replaced.at(1) != 0);
    QCOMPARE(replaced.mid(1), QList<uint>(bodies.size() - 1, replaced.at(1)));
  }

  // A panel reports each click of a double click as an activation of its
  // own: the program sees one click, unless the pointer moved.
  void panelDoubleClickActsOnce_data() {
    QTest::addColumn<QPoint>("second");
    QTest::addColumn<int>("clicks");
    QTest::newRow("in one place") << QPoint(300, 300) << 1;
    QTest::newRow("in two places") << QPoint(360, 300) << 2;
  }
  void panelDoubleClickActsOnce() {
    QFETCH(QPoint, second);
    QStyleHints* hints = QGuiApplication::styleHints();
    const int saved = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(60000);
    const qsizetype items = watcher_->RegisteredStatusNotifierItems().size();
    TrayIcon tray;
    ShowIcon(tray);
    QSignalSpy clicks(&tray, &TrayIcon::Click);
    QTRY_VERIFY_WITH_TIMEOUT(watcher_->RegisteredStatusNotifierItems().size() > items, 20000);
    QCursor::setPos(300, 300);
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), QPoint(300, 300), 20000);
    QVERIFY(ActivateItem());
    QCursor::setPos(second);
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), second, 20000);
    QVERIFY(ActivateItem());
    hints->setMouseDoubleClickInterval(saved);
    QTEST(int(clicks.size()), "clicks");
  }
};

QTEST_MAIN(DesktopNotificationsTest)
#include "desktop_notifications_test.moc"
