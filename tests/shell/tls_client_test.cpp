// The client over TLS against a real TLS peer on 127.0.0.1 with certificates
// made for the test: verification, trust on first use, a changed
// certificate, and a plain server where TLS was asked for. Then the same
// through the program's windows: the question, its answers, the notice.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "certificate_prompt.h"
#include "certificate_trust.h"
#include "qt_tcp_client.h"
#include "qt_text.h"
#include "settings/memory_registry.h"
#include "settings/open_user_settings_store.h"
#include "support/program.h"
#include "support/tls_peer.h"
#include "support/wait.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

struct Events : ITcpClientEvents {
  explicit Events(QtTcpClient& c) : client(c) {}
  void OnStateChange(TTCPClientState, TTCPClientState new_state) override { states.push_back(new_state); }
  void OnDataAvailable() override { received += client.TakeReceived(); }
  QtTcpClient& client;
  std::vector<TTCPClientState> states;
  Bytes received;
};

// A client with its own trust in memory, pointed at a port on 127.0.0.1.
struct TlsClient {
  explicit TlsClient(quint16 port, const char* host = "127.0.0.1")
      : trust(std::make_unique<TrustedCertificates>(std::make_unique<MemoryRegistry>())) {
    client.SetEvents(&events);
    client.SetHost(host);
    client.SetPort(std::to_string(port));
    client.SetTls(&trust);
  }
  CertificateTrust trust;
  QtTcpClient client;
  Events events{client};
  QSignalSpy refused{&client, &QtTcpClient::TlsRefused};
  QSignalSpy unknown{&client, &QtTcpClient::CertificateUnknown};

  // The attempt ended one way or the other.
  bool Ended() {
    return WaitFor([this] { return client.State() == csClosed; });
  }
  QString Refusal() const { return refused.isEmpty() ? QString() : refused.last().at(0).toString(); }
};

// A TLS record carrying a ClientHello, and nothing after it: the only thing
// a client asked for TLS may send to a server that never answers in TLS.
bool OnlyClientHello(const QByteArray& bytes) {
  if (bytes.size() < 6 || bytes[0] != 0x16 || bytes[1] != 0x03) return false;
  const int length = (static_cast<unsigned char>(bytes[3]) << 8) | static_cast<unsigned char>(bytes[4]);
  return bytes.size() == 5 + length && bytes[5] == 0x01;
}

QMessageBox* OpenPrompt() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box && box->objectName() == QLatin1String("CertificatePrompt") && box->isVisible()) return box;
  }
  return nullptr;
}

int OpenPrompts() {
  int open = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == QLatin1String("CertificatePrompt") && window->isVisible()) ++open;
  }
  return open;
}

}  // namespace

class TlsClientTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;
  TestCertificates made_;
  TestCertificate first_, second_, ca_signed_, ca_signed_too_, other_host_, other_self_, expired_;

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid() && made_.Valid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    QApplication::setQuitOnLastWindowClosed(false);
    first_ = made_.SelfSigned("first");
    second_ = made_.SelfSigned("second");
    ca_signed_ = made_.SignedFor("vouched", "IP:127.0.0.1");
    ca_signed_too_ = made_.SignedFor("vouched-too", "IP:127.0.0.1");
    other_host_ = made_.SignedFor("elsewhere", "DNS:other.example");
    other_self_ = made_.SelfSigned("own-elsewhere", "DNS:other.example");
    expired_ = made_.Expired("expired");
    for (const auto* made : {&first_, &second_, &ca_signed_, &ca_signed_too_, &other_host_, &other_self_, &expired_})
      QVERIFY2(!made->certificate.isNull() && !made->key.isNull(), "openssl made no certificate");
    // The test's authority joins the trust store the client starts from, as
    // a site's own CA installed on the system would.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(made_.Authority());
    QSslConfiguration::setDefaultConfiguration(tls);
  }

  // A certificate the trust store vouches for: connected with no question,
  // lines both ways inside TLS 1.2 or later.
  void vouchedCertificateConnectsAndCarriesLines() {
    TlsPeer peer(ca_signed_);
    TlsClient tls(peer.Port());
    tls.client.SetActive(true);
    QVERIFY(WaitFor([&] { return tls.client.State() == csConnected; }));
    // The client may finish its side before the peer has seen its last flight.
    QVERIFY(WaitFor([&] { return peer.handshakes == 1; }));
    QVERIFY(tls.unknown.isEmpty() && tls.refused.isEmpty());
    tls.client.Send("anna\r\nahoj\r\n");
    QVERIFY(WaitFor([&] { return peer.received == "anna\r\nahoj\r\n"; }));
    peer.Socket()->write("petr\r\nnazdar\r\n");
    QVERIFY(WaitFor([&] { return tls.events.received == "petr\r\nnazdar\r\n"; }));
    const QSsl::SslProtocol protocol = peer.Socket()->sessionProtocol();
    QVERIFY(protocol == QSsl::TlsV1_2 || protocol == QSsl::TlsV1_3);
  }

  // Once a fingerprint is remembered for the server, it alone is taken there,
  // even when the trust store vouches for what is presented (a MITM with a
  // certificate from a site CA): refused naming both fingerprints, never
  // connected, nothing written.
  void rememberedFingerprintOutranksTrustStore_data() {
    QTest::addColumn<int>("remembered");  // into the table below; -1: nothing
    QTest::addColumn<bool>("taken");
    QTest::newRow("nothing remembered") << -1 << true;
    QTest::newRow("the vouched one itself") << 0 << true;
    QTest::newRow("a self-signed one") << 1 << false;
    QTest::newRow("another vouched one") << 2 << false;
  }
  void rememberedFingerprintOutranksTrustStore() {
    QFETCH(int, remembered);
    QFETCH(bool, taken);
    const TestCertificate* certificates[] = {&ca_signed_, &first_, &ca_signed_too_};
    TlsPeer peer(ca_signed_);
    TlsClient tls(peer.Port());
    if (remembered >= 0)
      tls.trust.Trust(QStringLiteral("127.0.0.1:%1").arg(peer.Port()), certificates[remembered]->certificate);
    // What the connection layer would write the moment it is told "connected".
    struct SendOnConnect : Events {
      using Events::Events;
      void OnStateChange(TTCPClientState old_state, TTCPClientState new_state) override {
        Events::OnStateChange(old_state, new_state);
        if (new_state == csConnected) client.Send("anna\r\n");
      }
    } events{tls.client};
    tls.client.SetEvents(&events);
    tls.client.SetActive(true);
    if (taken) {
      QVERIFY(WaitFor([&] { return peer.received == "anna\r\n"; }));
      QVERIFY(tls.refused.isEmpty() && tls.unknown.isEmpty());
      return;
    }
    QVERIFY(WaitFor([&] { return !tls.refused.isEmpty(); }) && tls.Ended());
    QVERIFY(tls.unknown.isEmpty());
    QVERIFY(std::find(events.states.begin(), events.states.end(), csConnected) == events.states.end());
    const QString message = tls.Refusal();
    QVERIFY2(message.contains(CertificateFingerprint(certificates[remembered]->certificate)), qPrintable(message));
    QVERIFY2(message.contains(CertificateFingerprint(ca_signed_.certificate)), qPrintable(message));
    // Whatever was in flight arrives before the peer sees the close.
    QVERIFY(WaitFor([&] { return !peer.Socket() || peer.Socket()->state() != QAbstractSocket::ConnectedState; }));
    QCOMPARE(peer.received, QByteArray());
  }

  // Faults that no answer may wave through: refused with a notice, never a
  // question, never connected, nothing received by the peer.
  void faultsOtherThanTrustAreRefused_data() {
    QTest::addColumn<int>("certificate");
    QTest::newRow("vouched for, another host's") << 3;
    QTest::newRow("self-signed, another host's") << 4;
    QTest::newRow("vouched for, expired") << 5;
  }
  void faultsOtherThanTrustAreRefused() {
    QFETCH(int, certificate);
    const TestCertificate* presented[] = {&first_, &second_, &ca_signed_, &other_host_, &other_self_, &expired_};
    TlsPeer peer(*presented[certificate]);
    TlsClient tls(peer.Port());
    // Even a remembered fingerprint does not make another host's certificate this one's.
    tls.trust.Trust(QStringLiteral("127.0.0.1:%1").arg(peer.Port()), presented[certificate]->certificate);
    tls.client.SetActive(true);
    QVERIFY(tls.Ended() && WaitFor([&] { return !tls.refused.isEmpty(); }));
    QVERIFY(tls.unknown.isEmpty());
    QVERIFY(std::find(tls.events.states.begin(), tls.events.states.end(), csConnected) == tls.events.states.end());
    QVERIFY2(tls.Refusal().contains(QStringLiteral("nebyl přijat")), qPrintable(tls.Refusal()));
    QVERIFY(peer.received.isEmpty());
  }

  // Trust on first use: an unknown certificate is asked about and not
  // connected; once trusted it connects silently; another one in its place
  // is refused naming both fingerprints, and the trusted one still works.
  void trustOnFirstUse() {
    TlsPeer peer(first_);
    TlsClient tls(peer.Port());
    tls.client.SetActive(true);
    tls.client.Send("too early\r\n");  // not connected: goes nowhere
    QVERIFY(WaitFor([&] { return !tls.unknown.isEmpty(); }));
    QVERIFY(tls.Ended());
    QVERIFY(tls.refused.isEmpty());
    const QString server = QStringLiteral("127.0.0.1:%1").arg(peer.Port());
    QCOMPARE(tls.unknown.first().at(0).toString(), server);
    const auto asked = tls.unknown.first().at(1).value<QSslCertificate>();
    QCOMPARE(asked, first_.certificate);
    QCOMPARE(peer.received, QByteArray());

    tls.trust.Trust(server, asked);
    tls.client.SetActive(false);
    tls.client.SetActive(true);
    QVERIFY(WaitFor([&] { return tls.client.State() == csConnected; }));
    QCOMPARE(tls.unknown.size(), 1);
    tls.client.Send("ahoj\r\n");
    QVERIFY(WaitFor([&] { return peer.received == "ahoj\r\n"; }));

    peer.Present(second_);
    const int handshakes = peer.handshakes;
    tls.client.SetActive(false);
    tls.client.SetActive(true);
    QVERIFY(WaitFor([&] { return !tls.refused.isEmpty(); }) && tls.Ended());
    QCOMPARE(tls.unknown.size(), 1);
    const QString message = tls.Refusal();
    QVERIFY2(message.contains(CertificateFingerprint(first_.certificate)), qPrintable(message));
    QVERIFY2(message.contains(CertificateFingerprint(second_.certificate)), qPrintable(message));
    QCOMPARE(peer.handshakes, handshakes);

    peer.Present(first_);
    tls.client.SetActive(false);
    tls.client.SetActive(true);
    QVERIFY(WaitFor([&] { return tls.client.State() == csConnected; }));
  }

  // A plain server where TLS was asked for, whatever it answers: it gets a
  // ClientHello and not one byte more (the line sent meanwhile included),
  // and the client ends with a notice.
  void plainServerGetsOnlyAClientHello_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("closes") << QByteArray();
    QTest::newRow("a chat line") << QByteArray("petr\r\nahoj\r\n");
    QTest::newRow("an HTTP error") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n");
    for (int i = 0; i < 4; ++i) {
      QByteArray noise(1 + QRandomGenerator::global()->bounded(600), '\0');
      for (char& byte : noise) byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
      QTest::newRow(qPrintable(QStringLiteral("noise %1").arg(i))) << noise;
    }
  }
  void plainServerGetsOnlyAClientHello() {
    QFETCH(QByteArray, answer);
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    TlsClient tls(plain.serverPort());
    tls.client.SetActive(true);
    QVERIFY(plain.waitForNewConnection(10000));
    QTcpSocket* peer = plain.nextPendingConnection();
    tls.client.Send("anna\r\nidentification\r\n");
    QByteArray received;
    QVERIFY(WaitFor([&] {
      received += peer->readAll();
      return OnlyClientHello(received);
    }));
    tls.client.Send("anna\r\nidentification\r\n");
    if (!answer.isEmpty()) peer->write(answer);
    peer->flush();
    QTest::qWait(50);
    received += peer->readAll();
    peer->disconnectFromHost();
    QVERIFY(WaitFor([&] { return !tls.refused.isEmpty(); }) && tls.Ended());
    received += peer->readAll();
    QVERIFY2(OnlyClientHello(received), received.toHex().constData());
    QVERIFY(!received.contains("identification"));
    QVERIFY(std::find(tls.events.states.begin(), tls.events.states.end(), csConnected) == tls.events.states.end());
  }

  // --- through the program's windows ---------------------------------------

  // Rejected: unconnected, nothing remembered; "Připojit" asks again. Then
  // trusted: connected, the nick announced inside TLS, and the answer
  // stored at once, so that the next start connects without a question.
  void promptRejectedThenTrustedAndRemembered() {
    TlsPeer peer(second_);
    auto record = StoredSettings("127.0.0.1", peer.Port(), "anna");
    record->stored->Tls = true;
    const QString server = QStringLiteral("127.0.0.1:%1").arg(peer.Port());
    {
      Program program(record);
      QSignalSpy unknown(program.client, &QtTcpClient::CertificateUnknown);
      QVERIFY(WaitFor([] { return OpenPrompt() != nullptr; }));
      QMessageBox* box = OpenPrompt();
      QVERIFY(box->text().contains(CertificateFingerprint(second_.certificate)));
      QVERIFY(box->text().contains(server));
      QVERIFY(box->text().contains(QStringLiteral("second")));  // the subject
      // Asked again while it is open: once the second handshake has come to
      // the same question, still one question.
      program.Find<QAction>("Pipojit1")->trigger();
      QVERIFY(WaitFor([&] { return unknown.size() == 2; }));
      QCOMPARE(OpenPrompts(), 1);
      // Typing meant for another window answers nothing, whichever widget
      // of the box it reaches: no letter is a yes (or a no) without Alt.
      // (A space on the focused button presses it, as on any button.) A
      // button pressed by its letter is down at once, clicked a moment later.
      const auto* trust = box->findChild<QPushButton*>(QStringLiteral("TrustCertificate"));
      const auto* distrust = box->findChild<QPushButton*>(QStringLiteral("DistrustCertificate"));
      for (QWidget* target : {static_cast<QWidget*>(box), static_cast<QWidget*>(box->defaultButton())}) {
        for (const char* typed : {"d", "D", "dobry", "Ahoj,jdu-domu", "ne,dik", "N"}) {
          QTest::keyClicks(target, typed);
          QVERIFY2(!trust->isDown() && !distrust->isDown(), typed);
        }
      }
      QVERIFY(OpenPrompt() == box);
      QVERIFY(!TrustedCertificates(OpenUserRegistry()).Find(ToBytes(server)));

      box->findChild<QPushButton*>(QStringLiteral("DistrustCertificate"))->click();
      QVERIFY(WaitFor([] { return OpenPrompt() == nullptr; }));
      QTest::qWait(100);
      QCOMPARE(program.client->State(), csClosed);
      QVERIFY(!TrustedCertificates(OpenUserRegistry()).Find(ToBytes(server)));

      program.Find<QAction>("Pipojit1")->trigger();
      QVERIFY(WaitFor([] { return OpenPrompt() != nullptr; }));
      OpenPrompt()->findChild<QPushButton*>(QStringLiteral("TrustCertificate"))->click();
      QVERIFY(WaitFor([&] { return program.client->State() == csConnected; }));
      program.Find<QLineEdit>("Edit1")->setText(QStringLiteral("ahoj přes TLS"));
      program.Find<QPushButton>("Button1")->click();
      QVERIFY(WaitFor([&] {
        return peer.received.contains(
            "ahoj p\xf8"
            "es TLS");
      }));
      // Stored before the close, not by it.
      QCOMPARE(TrustedCertificates(OpenUserRegistry()).Find(ToBytes(server)),
               std::optional<Bytes>(ToBytes(CertificateFingerprint(second_.certificate))));
    }
    QCOMPARE(OpenPrompts(), 0);
    Program again(record);
    QVERIFY(WaitFor([&] { return again.client->State() == csConnected; }));
    QCOMPARE(OpenPrompts(), 0);
  }

  // A changed certificate in the program: a notice in the log naming both
  // fingerprints, no question, unconnected.
  void changedCertificateShowsBothFingerprints() {
    TlsPeer peer(first_);
    auto record = StoredSettings("127.0.0.1", peer.Port(), "anna");
    record->stored->Tls = true;
    const QString server = QStringLiteral("127.0.0.1:%1").arg(peer.Port());
    TrustedCertificates(OpenUserRegistry())
        .Remember(ToBytes(server), ToBytes(CertificateFingerprint(second_.certificate)));
    Program program(record);
    QVERIFY(WaitFor([&] { return LastLogLine(program).contains(CertificateFingerprint(first_.certificate)); }));
    QVERIFY(LastLogLine(program).contains(CertificateFingerprint(second_.certificate)));
    QCOMPARE(program.client->State(), csClosed);
    QCOMPARE(OpenPrompts(), 0);
    QCOMPARE(peer.handshakes, 0);
  }

  // Without the switch the same stored server is spoken to in plain text.
  void switchOffConnectsInPlainText() {
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    auto record = StoredSettings("127.0.0.1", plain.serverPort(), "anna");
    Program program(record);
    QVERIFY(plain.waitForNewConnection(10000));
    QTcpSocket* peer = plain.nextPendingConnection();
    QVERIFY(WaitFor([&] { return program.client->State() == csConnected; }));
    QVERIFY(!program.client->Tls());
    program.Find<QLineEdit>("Edit1")->setText(QStringLiteral("ahoj"));
    program.Find<QPushButton>("Button1")->click();
    QByteArray received;
    QVERIFY(WaitFor([&] { return (received += peer->readAll()).contains("ahoj"); }));

    // Ticked during the run, TLS is what the next "Připojit" speaks: the
    // server gets a ClientHello, never the nick in plain text.
    program.form2->findChild<QCheckBox*>(QStringLiteral("CheckBoxTls"))->setChecked(true);
    program.form2->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    program.Find<QAction>("Pipojit1")->trigger();
    QVERIFY(plain.waitForNewConnection(10000));
    QTcpSocket* again = plain.nextPendingConnection();
    QByteArray hello;
    QVERIFY(WaitFor([&] { return OnlyClientHello(hello += again->readAll()); }));
    QVERIFY(!hello.contains("anna"));
  }
};

QTEST_MAIN(TlsClientTest)
#include "tls_client_test.moc"
