// The TCP client against a real server on 127.0.0.1 with a system-chosen port.
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <vector>

#include "qt_tcp_client.h"
#include "support/wait.h"

using namespace kestrovia;
using kestrovia::testing::WaitFor;

namespace {

// Receives the client's events for the tests. Each state change is logged with the Active() value
// of that moment, and each data event drains the client into `received`, so a test can poll the
// running total. It refers to its client, so the two are always replaced as a pair.
struct Recorder : ITcpClientEvents {
  explicit Recorder(QtTcpClient& c) : client(c) {}
  void OnStateChange(TTCPClientState old_state, TTCPClientState new_state) override {
    changes.emplace_back(old_state, new_state);
    // Sampled inside the callback, because a deactivation reports the close before it clears the
    // flag; a look afterwards would find only false.
    active_at_change.push_back(client.Active());
  }
  void OnDataAvailable() override {
    received += client.TakeReceived();
    // Thrown after the append, so the bytes count as received even when the handler fails.
    if (throw_on_data) throw std::runtime_error("handler failed");
  }
  QtTcpClient& client;
  std::vector<std::pair<TTCPClientState, TTCPClientState>> changes;
  std::vector<bool> active_at_change;
  Bytes received;
  bool throw_on_data = false;
};

Bytes PortText(quint16 port) { return std::to_string(port); }

}  // namespace

class QtTcpClientTest : public QObject {
  Q_OBJECT

 private:
  QTcpServer server_;
  std::unique_ptr<QtTcpClient> client_;
  std::unique_ptr<Recorder> events_;

  // Gives back the server's end of an established connection, or null when either side does not
  // get there in its wait. The socket belongs to `server_`, so tests don't delete it. The state is
  // read again after the wait, since the server can have accepted before the client has noticed.
  QTcpSocket* ConnectToServer() {
    client_->SetHost("127.0.0.1");
    client_->SetPort(PortText(server_.serverPort()));
    client_->SetActive(true);
    if (!server_.waitForNewConnection(10000)) return nullptr;
    QTcpSocket* peer = server_.nextPendingConnection();
    WaitFor([this] { return client_->State() == csConnected; });
    return client_->State() == csConnected ? peer : nullptr;
  }

 private slots:
  // Runs before each test and each data row. `server_` itself is reused and could not listen a
  // second time without the close in cleanup().
  void init() {
    QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
    client_ = std::make_unique<QtTcpClient>();
    events_ = std::make_unique<Recorder>(*client_);
    client_->SetEvents(events_.get());
  }
  void cleanup() {
    // The client goes before the recorder, so the event pointer it holds stays valid for its whole
    // life.
    client_.reset();
    events_.reset();
    server_.close();
  }

  void startsInactiveWithDefaultServer() {
    QCOMPARE(client_->Active(), false);
    QCOMPARE(client_->State(), csClosed);
    QCOMPARE(client_->Host(), Bytes("localhost"));
    QCOMPARE(client_->Port(), Bytes("4555"));
  }

  void connectsAndReportsConnectingWithinTheCall() {
    client_->SetHost("127.0.0.1");
    client_->SetPort(PortText(server_.serverPort()));
    client_->SetActive(true);
    // No event loop has run yet, so this one change was reported from inside SetActive().
    QCOMPARE(events_->changes.size(), std::size_t{1});
    QCOMPARE(events_->changes[0].second, csConnecting);
    QTRY_COMPARE(client_->State(), csConnected);
    QCOMPARE(events_->changes.back(), std::make_pair(csConnecting, csConnected));
  }

  void emptyHostFailsAtOnceAndStaysConnecting() {
    client_->SetHost("");
    bool thrown = false;
    try {
      client_->SetActive(true);
    } catch (const std::runtime_error& e) {
      thrown = QByteArray(e.what()) == "Host not set";
    }
    QVERIFY(thrown);
    // The exception undoes nothing: the client stays active and connecting, without an attempt
    // that could end it.
    QVERIFY(client_->Active());
    QCOMPARE(client_->State(), csConnecting);
  }

  void refusedEndsClosedWhileActive() {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 unused = probe.serverPort();
    // Closing the probe leaves a port where nothing listens, so the connect is refused.
    probe.close();
    client_->SetHost("127.0.0.1");
    client_->SetPort(PortText(unused));
    client_->SetActive(true);
    QTRY_COMPARE(client_->State(), csClosed);
    QVERIFY(client_->Active());
    QCOMPARE(events_->changes.back(), std::make_pair(csConnecting, csClosed));
  }

  void unusablePortFailsLikeARefusal_data() {
    QTest::addColumn<QByteArray>("port");
    QTest::newRow("above 65535") << QByteArray("65536");
    QTest::newRow("negative") << QByteArray("-5");
    QTest::newRow("not a number") << QByteArray("12a");
    QTest::newRow("empty") << QByteArray("");
  }
  void unusablePortFailsLikeARefusal() {
    QFETCH(QByteArray, port);
    client_->SetHost("127.0.0.1");
    client_->SetPort(port.toStdString());
    client_->SetActive(true);
    // Unlike the empty host, a bad port does not throw. The call returns while connecting, and the
    // failure arrives later through the event loop.
    QCOMPARE(client_->State(), csConnecting);
    QTRY_COMPARE(client_->State(), csClosed);
    QVERIFY(client_->Active());
  }

  // A name goes through the lookup's own thread; the answer comes back on
  // the UI thread, and not at all once the client is gone.
  void connectsByName() {
    client_->SetHost("localhost");
    client_->SetPort(PortText(server_.serverPort()));
    client_->SetActive(true);
    QTRY_COMPARE(client_->State(), csConnected);
    QCOMPARE(events_->changes.front(), std::make_pair(csClosed, csConnecting));
  }
  void goingAwayDuringALookupIsQuiet() {
    for (int i = 0; i < 20; ++i) {
      client_->SetHost("localhost");
      client_->SetPort(PortText(server_.serverPort()));
      client_->SetActive(true);
      // Odd rounds deactivate before the client is dropped, even rounds destroy it while still
      // active, so both ways out are covered.
      if (i % 2) client_->SetActive(false);
      // The client is replaced first: its old recorder must outlive it.
      client_ = std::make_unique<QtTcpClient>();
      events_ = std::make_unique<Recorder>(*client_);
      client_->SetEvents(events_.get());
    }
    // By the time a last lookup of the same name has answered, the
    // abandoned ones have too, to no one.
    QCOMPARE(client_->State(), csClosed);
    client_->SetHost("localhost");
    client_->SetPort(PortText(server_.serverPort()));
    client_->SetActive(true);
    QTRY_COMPARE(client_->State(), csConnected);
  }

  void unknownHostEndsClosed() {
    client_->SetHost("no-such-host.invalid");
    client_->SetPort("4555");
    client_->SetActive(true);
    // The long limit leaves room for a slow resolver; names under .invalid never resolve.
    QTRY_COMPARE_WITH_TIMEOUT(client_->State(), csClosed, 60000);
    QVERIFY(client_->Active());
  }

  void receivesSplitAndMergedData() {
    QTcpSocket* peer = ConnectToServer();
    QVERIFY(peer);
    peer->write("|1$a$one||2$b$");
    // Sent and awaited before the rest is written, so the second frame, cut after "|2$b$", arrives
    // in two pieces.
    peer->flush();
    QTRY_COMPARE(events_->received, Bytes("|1$a$one||2$b$"));
    peer->write("two|");
    QTRY_COMPARE(events_->received, Bytes("|1$a$one||2$b$two|"));
  }

  void largeBurstArrivesWhole() {
    QTcpSocket* peer = ConnectToServer();
    QVERIFY(peer);
    QByteArray burst(3 * 1024 * 1024, 'x');
    // The marks make the content depend on position; since 997 divides no power-of-two block size,
    // a lost or swapped block would break the comparison.
    for (int i = 0; i < burst.size(); i += 997) burst[i] = '|';
    peer->write(burst);
    QTRY_COMPARE_WITH_TIMEOUT(events_->received.size(), static_cast<std::size_t>(burst.size()), 30000);
    QVERIFY(events_->received == burst.toStdString());
  }

  void sendsInOrder() {
    QTcpSocket* peer = ConnectToServer();
    QVERIFY(peer);
    client_->Send("|0$anna$identification|");
    client_->Send("|255$anna$hi|");
    QByteArray got;
    // Each retry of the macro adds what has arrived since the last one, so the pieces build up
    // until the whole matches.
    QTRY_VERIFY((got += peer->readAll()) == "|0$anna$identification||255$anna$hi|");
  }

  void queuedBytesGoOutBeforeTheClose() {
    QTcpSocket* peer = ConnectToServer();
    QVERIFY(peer);
    const QByteArray big(8 * 1024 * 1024, 'q');
    client_->Send(big.toStdString());
    client_->SetActive(false);
    // Closed and inactive at once, although much of the 8 MiB may still be on its way; the peer
    // gets all of it and only then the end.
    QCOMPARE(client_->State(), csClosed);
    QVERIFY(!client_->Active());
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() == big.size(), 30000);
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
  }

  void deactivatingReportsTheCloseWhileStillActive() {
    QTcpSocket* peer = ConnectToServer();
    QVERIFY(peer);
    client_->SetActive(false);
    QCOMPARE(events_->changes.back(), std::make_pair(csConnected, csClosed));
    QCOMPARE(events_->active_at_change.back(), true);
    QVERIFY(!client_->Active());
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
  }

  void lostConnectionEndsClosedAndKeepsWhatArrived() {
    QTcpSocket* peer = ConnectToServer();
    QVERIFY(peer);
    peer->write("|1$a$last words|");
    peer->disconnectFromHost();
    QTRY_COMPARE(client_->State(), csClosed);
    QVERIFY(client_->Active());
    // Collects what no data event has handed over; already delivered bytes are not returned twice.
    events_->received += client_->TakeReceived();
    QCOMPARE(events_->received, Bytes("|1$a$last words|"));
  }

  void reconnectAfterLossStartsANewAttempt() {
    QTcpSocket* peer = ConnectToServer();
    QVERIFY(peer);
    peer->abort();
    QTRY_COMPARE(client_->State(), csClosed);
    // A loss leaves the client active, so it passes through inactive before the new start.
    client_->SetActive(false);
    client_->SetActive(true);
    QVERIFY(server_.waitForNewConnection(10000));
    QTRY_COMPARE(client_->State(), csConnected);
  }

  void errorsInHandlersAreDiscarded() {
    QTcpSocket* peer = ConnectToServer();
    QVERIFY(peer);
    events_->throw_on_data = true;
    peer->write("one");
    QTRY_COMPARE(events_->received, Bytes("one"));
    // A second delivery shows that the first exception did not stop later events.
    peer->write("two");
    QTRY_COMPARE(events_->received, Bytes("onetwo"));
    QCOMPARE(client_->State(), csConnected);
  }

  // Discarded, yet seen in the shell's trace once it is turned on.
  void errorsInHandlersLeaveATrace() {
    QTcpSocket* peer = ConnectToServer();
    QVERIFY(peer);
    events_->throw_on_data = true;
    QLoggingCategory::setFilterRules(QStringLiteral("kestrovia.shell.debug=true"));
    // Also an expectation: the test fails if this exact message never comes.
    QTest::ignoreMessage(QtDebugMsg, "handler of the data event failed: handler failed");
    peer->write("one");
    QTRY_COMPARE(events_->received, Bytes("one"));
    // Filter rules hold for the whole process and would carry over into later tests.
    QLoggingCategory::setFilterRules(QString());
  }

  void sendWhileNotConnectedDoesNothing() {
    client_->Send("ignored");
    QCOMPARE(client_->State(), csClosed);
  }
};

// Runs on a QCoreApplication: an event loop for sockets and lookups, but no display needed.
QTEST_GUILESS_MAIN(QtTcpClientTest)
#include "qt_tcp_client_test.moc"
