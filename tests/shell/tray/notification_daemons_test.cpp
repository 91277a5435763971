// Balloons as the real notification daemons show them, on the private X
// server and session bus of with-desktop.sh: dunst and xfce4-notifyd, each
// with the program's icon not installed (a program run from its build) and
// installed in the icon theme the daemon reads. In each case the balloon
// must show the emblem: the screen is read back, and nothing else on it has
// the emblem's colours.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "support/wait.h"
#include "tray_fixture.h"

using namespace kestrovia;
using kestrovia::testing::TrayFixture;
using kestrovia::testing::WaitFor;

namespace {

constexpr int kDeadline = 20000;

// The emblem's orange ground and dark-red letter, also where a daemon has
// scaled it; no daemon's own frame, text or placeholder has these.
bool EmblemColoured(QRgb p) {
  const int r = qRed(p), g = qGreen(p), b = qBlue(p);
  const bool ground = r >= 200 && g >= 60 && g <= 215 && b <= 90;
  const bool letter = r >= 100 && r <= 190 && g <= 45 && b <= 45;
  return ground || letter;
}

int EmblemPixelsOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  int count = 0;
  for (int y = 0; y < shown.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
    for (int x = 0; x < shown.width(); ++x) count += EmblemColoured(row[x]);
  }
  return count;
}

// The program's icon where `cmake --install` puts it, under `share`.
bool InstallIcons(const QString& share) {
  for (const int size : kImageSizes) {
    const QString folder = share + QStringLiteral("/icons/hicolor/%1x%1/apps").arg(size);
    if (!QDir().mkpath(folder)) return false;
    if (!QFile::copy(QStringLiteral(":/kestrovia/images/emblem-%1.png").arg(size), folder + "/kestrovia.png"))
      return false;
  }
  return true;
}

QString DaemonPath(const QString& name) {
  if (name == "xfce4-notifyd") {
    const QString path = "/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd";
    return QFile::exists(path) ? path : QString();
  }
  return QStandardPaths::findExecutable(name);
}

}  // namespace

class NotificationDaemonsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != "xcb")
      QSKIP("needs the X server and session bus of with-desktop.sh");
  }

  void balloonShowsTheEmblem_data() {
    QTest::addColumn<QString>("daemon");
    QTest::addColumn<bool>("icon_installed");
    for (const char* daemon : {"dunst", "xfce4-notifyd"}) {
      QTest::addRow("%s, run from the build", daemon) << QString(daemon) << false;
      QTest::addRow("%s, icon installed", daemon) << QString(daemon) << true;
    }
  }
  void balloonShowsTheEmblem() {
    QFETCH(QString, daemon);
    QFETCH(bool, icon_installed);
    const QString path = DaemonPath(daemon);
    if (path.isEmpty())
      QSKIP(qPrintable("'" + daemon +
                       "' is not installed (the list \"test\" of scripts/lib/packages.txt names its package)"));

    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (icon_installed) {
      QVERIFY(InstallIcons(data.filePath("share")));
      environment.insert("XDG_DATA_DIRS", data.filePath("share") + ":/usr/local/share:/usr/share");
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(path, daemon == "dunst" ? QStringList{"-config", "/dev/null"} : QStringList{});
    QVERIFY(process.waitForStarted());
    auto stop = [&] {
      process.terminate();
      if (!process.waitForFinished(kDeadline)) process.kill();
      process.waitForFinished(kDeadline);
    };
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QVERIFY(WaitFor([&] { return bus->isServiceRegistered("org.freedesktop.Notifications").value(); }, kDeadline));
    QCOMPARE(EmblemPixelsOnScreen(), 0);

    TrayFixture f;
    f.options.ShowBubbles = true;
    f.Created();
    f.tray->NotifyChatLine("Pepa", "ahoj");
    // A 32-pixel emblem has about 1,000 such pixels, a 48-pixel one twice that.
    const bool shown = WaitFor([] { return EmblemPixelsOnScreen() >= 400; }, kDeadline, 100);
    const int seen = EmblemPixelsOnScreen();
    stop();
    QVERIFY2(shown, qPrintable(QString("%1 pixels of the emblem on the screen").arg(seen)));
  }
};

QTEST_MAIN(NotificationDaemonsTest)
#include "notification_daemons_test.moc"
