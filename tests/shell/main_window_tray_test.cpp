// The main window with its tray icon: the image over the window's life, the
// balloon for unseen lines, the call-up bringing the window forward, and
// "Konec" in the tray menu. Offscreen there is no tray, as on a desktop
// without one: the window minimises instead of hiding.
#include <QSignalSpy>
#include <QTest>

#include "log/chat_log_view.h"
#include "support/modal_boxes.h"
#include "support/program.h"
#include "tray/tray_presence.h"

using namespace kestrovia;
using namespace kestrovia::testing;

class MainWindowTrayTest : public QObject {
  Q_OBJECT

 private:
  static TrayIcon& Icon(Program& program) { return program.form1->Tray().CoolTrayIcon1(); }

  // A program started with the start-minimized setting, connected to `server`.
  static std::unique_ptr<Program> StartedMinimized(OneClientServer& server, bool write_time = false) {
    auto record = StoredFor(server, "anna");
    record->stored->StartMinimized = true;
    record->stored->ShowBubbles = true;
    record->stored->WriteTime = write_time;
    auto program = std::make_unique<Program>(record);
    program->form1->ShowAtStart();
    if (!server.Accept()) return nullptr;
    return program;
  }

 private slots:
  void creationSetsTheNormalImage() {
    Program program;
    QCOMPARE(Icon(program).IconIndex(), 1);
    QCOMPARE(Icon(program).Hint(), QStringLiteral("Kestrovia"));
    QVERIFY(!program.form1->Tray().ImageList1().isEmpty());
  }

  void unseenLineSwitchesTheImageAndShowsABalloonWithoutTheTime() {
    OneClientServer server;
    auto program = StartedMinimized(server, /*write_time=*/true);
    QVERIFY(program);
    QVERIFY(!Icon(*program).MainWindowShowing());
    QSignalSpy balloons(&Icon(*program), &TrayIcon::BalloonHintShow);
    server.Send("|255$petr$<b>hi</b>|");
    QTRY_COMPARE(Icon(*program).IconIndex(), 2);
    QTRY_COMPARE(balloons.count(), 1);
    QCOMPARE(balloons[0][0].toString(), QStringLiteral("Kestrovia"));
    QCOMPARE(balloons[0][1].toString(), QStringLiteral("<petr> <b>hi</b>"));
    QCOMPARE(balloons[0][3].toInt(), 20000);
    // The log line has the time; the balloon does not.
    const auto& log = program->form1->ChatLog();
    QVERIFY(log.LineText(log.LineCount() - 1).startsWith(QLatin1Char('[')));

    program->form1->Tray().CoolTrayIcon1Click();  // shows the window again
    QTRY_VERIFY(Icon(*program).MainWindowShowing());
    QCOMPARE(Icon(*program).IconIndex(), 1);
  }

  void lineWhileShowingLeavesTheImage() {
    ConnectedProgram connected("anna");
    auto& [server, program] = connected;
    program.form1->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    QVERIFY(connected.Connect());
    QSignalSpy balloons(&Icon(program), &TrayIcon::BalloonHintShow);
    server.Send("|1$petr$seen|");
    QTRY_COMPARE(program.form1->ChatLog().LineCount(), qsizetype{1});
    QCoreApplication::processEvents();
    QCOMPARE(Icon(program).IconIndex(), 1);
    QCOMPARE(balloons.count(), 0);
  }

  void callUpBringsTheWindowForwardAndKeepsTheImage() {
    OneClientServer server;
    auto program = StartedMinimized(server);
    QVERIFY(program);
    server.Send("|1$petr$unseen|");
    QTRY_COMPARE(Icon(*program).IconIndex(), 2);
    server.Send("CallUp:petr");
    QTRY_VERIFY(Icon(*program).MainWindowShowing());
    QCOMPARE(Icon(*program).IconIndex(), 2);
    const auto& log = program->form1->ChatLog();
    QCOMPARE(log.LineText(log.LineCount() - 1), QStringLiteral("Uživatel petr Na vás klepe"));
  }

  void konecInTheTrayMenuSavesOnceAndEnds() {
    OneClientServer server;
    auto record = StoredFor(server, "anna");
    Program program(record);
    program.form1->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    emit program.form1->Tray().Konec2Click();
    QCOMPARE(record->saved.size(), std::size_t{1});
    QCOMPARE(program.form1->Options(), nullptr);
    QVERIFY(!program.form1->isVisible());
    // A line that still arrives after the close touches nothing.
    program.form1->NotifyChatLine("petr", "late");
    QCoreApplication::processEvents();
  }
};

QTEST_MAIN(MainWindowTrayTest)
#include "main_window_tray_test.moc"
