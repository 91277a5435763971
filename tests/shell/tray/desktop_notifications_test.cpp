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

#include "support/fake_desktop_services.h"
#include "tray/tray_icon.h"
#include "tray/tray_presence.h"

using namespace kestrovia;
using namespace kestrovia::testing;

class DesktopNotificationsTest : public QObject {
  Q_OBJECT

  FakeDesktopServices services_;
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
    QVERIFY(services_.Start());
    watcher_ = services_.watcher;
    notifications_ = services_.notifications;
    bus_ = services_.Bus();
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
