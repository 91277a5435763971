// The real program when the network fails it: servers that cannot be
// reached, connections reset, closed or killed in the middle of a frame, a
// server that never sends and one that stops reading. A failure empties the
// user list and shows nothing; nothing retries by itself; "Připojit" starts
// again, and works once a good server is there.
#include <signal.h>
#include <sys/socket.h>
#include <QAction>
#include <QLineEdit>
#include <QProcess>

#include "hostile_server.h"
#include "support/event_counter.h"
#include "support/modal_boxes.h"
#include "support/process_memory.h"
#include "support/program.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

constexpr int kDeadlineMs = 60000;

// A user list, a whole chat frame and the first half of another.
const QByteArray kBeforeTheFault =
    "\xF0"
    "anna\x80\xF0"
    "|255$anna$whole|"
    "|255$anna$half of a li";
// A frame cut short by the connection's end shows what came of its text.
const QStringList kLogAfterTheFault{"<anna> whole", "<anna> half of a li"};

void Trigger(const Program& program, const char* action) { program.Find<QAction>(action)->trigger(); }

// A port where nothing listens: one a server had until it closed.
quint16 FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// Runs what is queued now; a retry would start an attempt in there.
void RunQueuedEvents() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// As a lost connection leaves the program: list empty, closed while active,
// nothing shown, nothing under way.
void EndsClosed(const Program& program, const ModalBoxes& boxes) {
  QTRY_COMPARE_WITH_TIMEOUT(program.client->State(), csClosed, kDeadlineMs);
  RunQueuedEvents();
  QCOMPARE(program.client->State(), csClosed);
  QVERIFY(program.client->Active());
  QCOMPARE(UserListOf(program), QStringList());
  QVERIFY(boxes.SeenBoxes().empty());
}

// "Připojit" reaches `server`: a line from it shows and a typed line gets to it.
void ReconnectsTo(const Program& program, HostileServer& server) {
  QVERIFY(server.Listening());
  Trigger(program, "Pipojit1");
  QVERIFY(server.Accept());
  QTRY_COMPARE_WITH_TIMEOUT(program.client->State(), csConnected, kDeadlineMs);
  server.Send("|255$server$again|");
  QTRY_COMPARE(LastLogLine(program), QStringLiteral("<server> again"));
  auto* edit = program.Find<QLineEdit>("Edit1");
  edit->setText(QStringLiteral("zpět"));
  QTest::keyClick(edit, Qt::Key_Return);
  QTRY_COMPARE(server.Received(), QByteArray("|65280$anna$zp\xECt|"));
}

}  // namespace

class NetworkFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // The stored server cannot be reached. Ports that only a cut to 16 bits
  // would make usable point at a listening server, which must never see
  // the program.
  void unreachableServer_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("portFrom");  // "free": nothing listens there; "listening": the bystander's port plus
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("listensLater");  // a good server appears there afterwards
    QTest::newRow("refused") << QByteArray("127.0.0.1") << "free" << 0 << true;
    QTest::newRow("host not found") << QByteArray("kestrovia-test.invalid") << "" << 4555 << false;
    QTest::newRow("port above 65535") << QByteArray("127.0.0.1") << "listening" << 65536 << false;
    QTest::newRow("negative port") << QByteArray("127.0.0.1") << "listening" << -65536 << false;
    QTest::newRow("port 0") << QByteArray("127.0.0.1") << "" << 0 << false;
  }
  void unreachableServer() {
    QFETCH(QByteArray, host);
    QFETCH(QString, portFrom);
    QFETCH(int, port);
    QFETCH(bool, listensLater);
    ModalBoxes boxes;
    HostileServer bystander;
    QVERIFY(bystander.Listening());
    if (portFrom == "listening") port += bystander.Port();
    if (portFrom == "free") port = FreePort();
    Program program(StoredSettings(host.toStdString(), port));
    QVERIFY(program.client->Active());
    QCOMPARE(program.client->State(), csConnecting);
    EndsClosed(program, boxes);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(LogLines(program), QStringList());

    // "Připojit" tries again, and fails the same way.
    program.form1->ReplaceUserList({"stale"});
    Trigger(program, "Pipojit1");
    QCOMPARE(program.client->State(), csConnecting);
    EndsClosed(program, boxes);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(LogLines(program), QStringList());
    QVERIFY(!bystander.HasPendingConnection());

    if (listensLater) {
      HostileServer good(static_cast<quint16>(port));
      ReconnectsTo(program, good);
    }
  }

  void emptyHostShowsHostNotSet() {
    ModalBoxes boxes;
    Program program(StoredSettings("", 4555));
    QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.SeenBoxes().front().text, QStringLiteral("Host not set."));
    QCOMPARE(boxes.SeenBoxes().front().icon, QMessageBox::Critical);
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia"));
    // Active with no attempt under way, and nothing follows.
    RunQueuedEvents();
    QVERIFY(program.client->Active());
    QCOMPARE(program.client->State(), csConnecting);

    program.form1->ReplaceUserList({"stale"});
    Trigger(program, "Pipojit1");
    QTRY_COMPARE(boxes.SeenBoxes().size(), std::size_t{2});
    QCOMPARE(boxes.SeenBoxes().back().text, QStringLiteral("Host not set."));
    QCOMPARE(UserListOf(program), QStringList());
    QCOMPARE(program.client->State(), csConnecting);
    QCOMPARE(LogLines(program), QStringList());
  }

  // The connection goes in the middle of a frame: what came whole stays
  // shown, the cut frame counts as it stands, the list empties.
  void connectionLostMidFrame_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("reset") << "reset";
    QTest::newRow("closed") << "closed";
    QTest::newRow("server killed") << "killed";
  }
  void connectionLostMidFrame() {
    QFETCH(QString, fault);
    ModalBoxes boxes;
    std::unique_ptr<HostileServer> server;
    QProcess peer;
    quint16 port = 0;
    if (fault == "killed") {
      peer.start(QStringLiteral(NETWORK_FAULTS_PEER), {QString::fromLatin1(kBeforeTheFault.toHex())});
      QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), kDeadlineMs);
      port = static_cast<quint16>(peer.readLine().trimmed().toUInt());
      QVERIFY(port != 0);
    } else {
      server = std::make_unique<HostileServer>();
      port = server->Port();
    }
    Program program(StoredSettings("127.0.0.1", port));
    if (server) {
      QVERIFY(server->Accept());
      server->Send(kBeforeTheFault);
    }
    QTRY_COMPARE_WITH_TIMEOUT(LogLines(program), QStringList{"<anna> whole"}, kDeadlineMs);
    QCOMPARE(UserListOf(program), QStringList{"anna"});

    if (fault == "reset") {
      // No lingering: the close sends a reset instead of an orderly end.
      const linger abort_at_once{1, 0};
      QVERIFY(setsockopt(static_cast<int>(server->Peer()->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abort_at_once,
                         sizeof abort_at_once) == 0);
      server->Peer()->abort();
    } else if (fault == "closed") {
      server->Peer()->disconnectFromHost();
    } else {
      QVERIFY(::kill(static_cast<pid_t>(peer.processId()), SIGKILL) == 0);
      QVERIFY(peer.waitForFinished(kDeadlineMs));
      QCOMPARE(peer.exitStatus(), QProcess::CrashExit);
    }
    EndsClosed(program, boxes);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(LogLines(program), kLogAfterTheFault);
    if (!server) server = std::make_unique<HostileServer>(port);
    QVERIFY(!server->HasPendingConnection());
    ReconnectsTo(program, *server);
  }

  // A server that takes the connection and then says nothing: connected,
  // responsive, and the user's lines go out.
  void serverThatNeverSends() {
    ModalBoxes boxes;
    HostileServer server;
    Program program(StoredSettings("127.0.0.1", server.Port()));
    QCOMPARE(program.client->State(), csConnecting);
    program.form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    QVERIFY(server.Accept());
    QTRY_COMPARE(program.client->State(), csConnected);
    Pulse pulse;
    auto* edit = program.Find<QLineEdit>("Edit1");
    for (const char* line : {"haló", "je tam někdo?"}) {
      const int ticks = pulse.Ticks();
      QTRY_VERIFY(pulse.Ticks() > ticks);
      edit->setText(QString::fromUtf8(line));
      QTest::keyClick(edit, Qt::Key_Return);
    }
    QTRY_COMPARE(server.Received(), QByteArray("|65280$anna$hal\xF3||65280$anna$je tam n\xECkdo?|"));
    QCOMPARE(program.client->State(), csConnected);
    QCOMPARE(LogLines(program), QStringList());
    QVERIFY(boxes.SeenBoxes().empty());
    ReconnectsTo(program, server);
  }

  // The server stops reading: the program's lines queue up behind it while
  // the window goes on, and all of them arrive, in order, once it reads again.
  void sendsWhileTheServerDoesNotRead() {
    ModalBoxes boxes;
    HostileServer server;
    Program program(StoredSettings("127.0.0.1", server.Port()));
    program.form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    QVERIFY(server.Accept());
    server.StopReading();
    QTRY_COMPARE(program.client->State(), csConnected);

    Pulse pulse;
    auto* edit = program.Find<QLineEdit>("Edit1");
    QByteArray expected;
    constexpr int kLines = 64;
    for (int i = 0; i < kLines; ++i) {
      const QString line = QString::number(i) + QString(256 * 1024, QLatin1Char('a' + i % 26));
      expected += "|65280$anna$" + line.toLatin1() + '|';
      edit->setText(line);
      QTest::keyClick(edit, Qt::Key_Return);
      QCOMPARE(edit->text(), QString());
    }
    // More than the network buffers hold is waiting in the program.
    const auto* socket = program.client->findChild<QTcpSocket*>();
    QVERIFY(socket && socket->bytesToWrite() > 0);
    const int ticks = pulse.Ticks();
    QTRY_VERIFY(pulse.Ticks() > ticks);
    // Meanwhile what the server sends still shows.
    server.Send("|255$server$busy?|");
    QTRY_COMPARE(LastLogLine(program), QStringLiteral("<server> busy?"));

    server.ResumeReading();
    QTRY_COMPARE_WITH_TIMEOUT(server.Received().size(), expected.size(), kDeadlineMs);
    QVERIFY(server.Received() == expected);
    QCOMPARE(program.client->State(), csConnected);
    QVERIFY(boxes.SeenBoxes().empty());
  }
};

QTEST_MAIN(NetworkFaultsTest)
#include "network_faults_test.moc"
