// The program on Wayland, natively, under the headless weston of
// with-desktop.sh --wayland (no X server at all): the window, the tray icon
// as a StatusNotifierItem and the balloons through the notification service,
// both served by this test (support/fake_desktop_services.h). The real
// program, started as a user starts it, must choose Wayland by itself.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "support/fake_desktop_services.h"
#include "support/program.h"
#include "tray/tray_presence.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

constexpr int kDeadline = 20000;

}  // namespace

class WaylandDesktopTest : public QObject {
  Q_OBJECT

  FakeDesktopServices services_;

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      QSKIP("needs the Wayland compositor of with-desktop.sh --wayland");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    QVERIFY(qEnvironmentVariableIsEmpty("DISPLAY"));
    QVERIFY(services_.Start());
  }

  void windowTrayItemAndBalloon() {
    const qsizetype items = services_.watcher->RegisteredStatusNotifierItems().size();
    auto record = std::make_shared<StoreRecord>();
    TOptions options;
    options.Nick = "anna";
    options.Address = "127.0.0.1";
    options.Port = 9;  // refused, quietly
    options.ShowBubbles = true;
    record->stored = options;
    Program program(record);
    program.form1->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get(), kDeadline));
    QTRY_VERIFY_WITH_TIMEOUT(services_.watcher->RegisteredStatusNotifierItems().size() > items, kDeadline);

    // Hidden into the tray, then a line: the balloon with the emblem.
    program.form1->Tray().Minimalizovat1Click();
    QTRY_VERIFY_WITH_TIMEOUT(!program.form1->isVisible(), kDeadline);
    const qsizetype before = services_.notifications->Received().size();
    program.form1->NotifyChatLine("Pepa", "ahoj");
    QTRY_COMPARE_WITH_TIMEOUT(services_.notifications->Received().size(), before + 1, kDeadline);
    const Notified got = services_.notifications->Received().last();
    QCOMPARE(got.summary, QStringLiteral("Kestrovia"));
    QCOMPARE(got.body, QStringLiteral("&lt;Pepa&gt; ahoj"));
    QCOMPARE(got.image.size(), QSize(48, 48));
    QCOMPARE(program.form1->Tray().ShownTrayImage(), TrayImage::Envelope);
  }

  // The program itself, with nothing that names the window system but
  // WAYLAND_DISPLAY: it runs, and its tray icon registers.
  void theProgramRunsOnWaylandByItself() {
    const qsizetype items = services_.watcher->RegisteredStatusNotifierItems().size();
    QTemporaryDir config;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("XDG_CONFIG_HOME", config.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KESTROVIA_PROGRAM_EXE), {});
    QVERIFY(program.waitForStarted(kDeadline));
    QTRY_VERIFY_WITH_TIMEOUT(
        services_.watcher->RegisteredStatusNotifierItems().size() > items || program.state() == QProcess::NotRunning,
        kDeadline);
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(kDeadline));
  }

  // No window system to be had: a clear line and its own exit code, not
  // Qt's abort.
  void withoutAWindowSystemItEndsWithAWord_data() {
    QTest::addColumn<QStringList>("set");  // NAME=VALUE; WAYLAND_DISPLAY, DISPLAY, QT_QPA_PLATFORM unset otherwise
    QTest::newRow("nothing named") << QStringList{};
    QTest::newRow("a compositor that is gone") << QStringList{"WAYLAND_DISPLAY=wayland-gone"};
    QTest::newRow("an X server that is gone") << QStringList{"DISPLAY=:999"};
    QTest::newRow("Wayland asked for, no compositor") << QStringList{"QT_QPA_PLATFORM=wayland"};
  }
  void withoutAWindowSystemItEndsWithAWord() {
    QFETCH(QStringList, set);
    QTemporaryDir config;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    for (const QString& pair : set) environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
    environment.insert("XDG_CONFIG_HOME", config.path());
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KESTROVIA_PROGRAM_EXE), {});
    QVERIFY(program.waitForFinished(kDeadline));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    const QByteArray said = program.readAllStandardError();
    QVERIFY2(said.contains("Orbaltine: no window system to show the window on"), said.constData());
  }
};

QTEST_MAIN(WaylandDesktopTest)
#include "wayland_desktop_test.moc"
