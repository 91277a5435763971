// The program's start and end with the real per-user settings file, in a
// temporary configuration folder of its own.
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "certificate_trust.h"
#include "qt_text.h"
#include "settings/open_user_settings_store.h"
#include "settings/trusted_certificates.h"
#include "support/modal_boxes.h"
#include "support/program.h"
#include "support/tls_peer.h"
#include "window_placement.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

QByteArray Dword(std::int32_t value) {
  return "dword:" + QByteArray::number(static_cast<std::uint32_t>(value), 16).rightJustified(8, '0');
}

// The settings file as a user's earlier run left it.
QByteArray StoredFile(quint16 port, bool start_minimized) {
  const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\";
  QByteArray file = "REGEDIT4\r\n\r\n";
  file += key + "Form]\r\n\"Top\"=" + Dword(20) + "\r\n\"Left\"=" + Dword(-10) + "\r\n\"Height\"=" + Dword(400) +
          "\r\n\"Width\"=" + Dword(500) + "\r\n\"Maximized\"=" + Dword(0) + "\r\n\r\n";
  file += key + "NICK]\r\n\"Text\"=\"\x8Eofie\"\r\n\r\n";  // Žofie in Windows-1250
  file += key + "Addres]\r\n\"Text\"=\"127.0.0.1\"\r\n\r\n";
  file += key + "FileSound]\r\n\"Text\"=\"click.wav\"\r\n\r\n";
  file += key + "color]\r\n\"number\"=" + Dword(255) + "\r\n\r\n";
  file += key + "port]\r\n\"number\"=" + Dword(port) + "\r\n\r\n";
  for (const char* name : {"StartUp", "StartMinimalize", "PlaySound", "WriteTime", "Bouble"}) {
    const bool on = QByteArray(name) == "StartMinimalize" ? start_minimized : QByteArray(name) == "WriteTime";
    file += key + name + "]\r\n\"Bool\"=" + Dword(on ? 1 : 0) + "\r\n\r\n";
  }
  return file;
}

// What a close adds to a file from before the TLS and history switches:
// their keys, at their defaults, after the rest.
QByteArray KeysAddedToAnOldFile() {
  const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\";
  return key + "Tls]\r\n\"Bool\"=" + Dword(0) + "\r\n\r\n" + key + "SaveHistory]\r\n\"Bool\"=" + Dword(1) + "\r\n\r\n";
}

}  // namespace

class SettingsFileTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  QString config_;

  std::unique_ptr<ISettingsStore> UserStore() const {
    return OpenUserSettingsStore(QFile::encodeName(home_.path() + "/bin/Orbaltine").toStdString());
  }
  QString SettingsFile() const { return config_ + "/Trimbalex/Chat.reg"; }
  bool WriteSettingsFile(const QByteArray& bytes) const {
    QDir().mkpath(config_ + "/Trimbalex");
    QFile file(SettingsFile());
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    // Each test its own configuration folder, named with letters beyond ASCII.
    config_ = home_.path() + "/" + QTest::currentTestFunction() + "-Žluťoučký";
    QVERIFY(QDir().mkpath(config_));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_));
  }

  void storedSettingsStartTheProgramAndComeBackUnchanged() {
    OneClientServer server;
    QVERIFY(WriteSettingsFile(StoredFile(server.Port(), true)));
    TOptions loaded;
    {
      Program program(UserStore());
      QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia - Žofie"));
      QVERIFY(!program.form1->ShowMainForm());
      QVERIFY(server.Accept());
      QTRY_COMPARE(program.client->State(), csConnected);
      loaded = *program.form1->Options();
      QCOMPARE(loaded.Color, 255);
      QVERIFY(loaded.WriteTime && !loaded.PlaySound);
      program.form1->close();
      QCOMPARE(program.form1->Options(), nullptr);
    }
    // The next start reads back what the close wrote: options and placement.
    Program again(UserStore());
    QVERIFY(server.Accept());
    QCOMPARE(*again.form1->Options(), loaded);
    WindowPlacement placement(*again.form1);
    QCOMPARE((QList<int>{placement.Left(), placement.Top(), placement.Width(), placement.Height()}),
             (QList<int>{-10, 20, 500, 400}));
  }

  // A file from before the history and TLS switches: no box, the history on,
  // a plain connection, and the close writes it back as it was but for the
  // two new keys.
  void aFileFromBeforeTheHistoryComesBackWithOnlyItsKeyAdded() {
    OneClientServer server;
    const QByteArray before = StoredFile(server.Port(), false);
    QVERIFY(WriteSettingsFile(before));
    ModalBoxes boxes;
    {
      Program program(UserStore());
      QVERIFY(server.Accept());
      QVERIFY(program.form1->Options()->SaveHistory);
      QVERIFY(!program.form1->Options()->Tls);
      program.form1->close();
    }
    QVERIFY(boxes.SeenBoxes().empty());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    QCOMPARE(after, before + KeysAddedToAnOldFile());
  }

  // The answer to the certificate question goes into the settings file at
  // once, beside the options: the close's save of the whole file neither
  // drops it nor one remembered in an earlier session, and the options the
  // close writes are whole beside them.
  void aTrustedCertificateOutlivesTheClose() {
    TestCertificates made;
    QVERIFY(made.Valid());
    const TestCertificate presented = made.SelfSigned("lan");
    QVERIFY2(!presented.certificate.isNull(), "openssl made no certificate");
    TlsPeer peer(presented);
    const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\";
    const Bytes earlier = "chat.example:4555";
    const Bytes earlier_fingerprint = "0A:1B:2C:3D";
    QVERIFY(WriteSettingsFile(StoredFile(peer.Port(), false) + key + "Tls]\r\n\"Bool\"=" + Dword(1) + "\r\n\r\n" + key +
                              "TrustedCertificates]\r\n\"" + QByteArray::fromStdString(earlier) + "\"=\"" +
                              QByteArray::fromStdString(earlier_fingerprint) + "\"\r\n\r\n"));
    const Bytes server = "127.0.0.1:" + std::to_string(peer.Port());
    const Bytes fingerprint = ToBytes(CertificateFingerprint(presented.certificate));
    const auto prompt = [] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("CertificatePrompt") && window->isVisible())
          return qobject_cast<QMessageBox*>(window);
      }
      return static_cast<QMessageBox*>(nullptr);
    };
    TOptions loaded;
    {
      Program program(UserStore());
      QVERIFY(WaitFor([&] { return prompt() != nullptr; }));
      prompt()->findChild<QPushButton*>(QStringLiteral("TrustCertificate"))->click();
      QVERIFY(WaitFor([&] { return program.client->State() == csConnected; }));
      QCOMPARE(TrustedCertificates(OpenUserRegistry()).Find(server), std::optional<Bytes>(fingerprint));
      loaded = *program.form1->Options();
      program.form1->close();
      QCOMPARE(program.form1->Options(), nullptr);
    }
    const TrustedCertificates after(OpenUserRegistry());
    QCOMPARE(after.Find(server), std::optional<Bytes>(fingerprint));
    QCOMPARE(after.Find(earlier), std::optional<Bytes>(earlier_fingerprint));
    // The next start reads the options back and connects with no question.
    Program again(UserStore());
    QCOMPARE(*again.form1->Options(), loaded);
    QVERIFY(again.form1->Options()->Tls);
    QVERIFY(WaitFor([&] { return again.client->State() == csConnected; }));
    QVERIFY(prompt() == nullptr);
  }

  void aFirstStartStoresTheFreshOptionsForTheNextStart() {
    {
      Program program(UserStore());
      QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia"));
      program.form1->close();
      QCOMPARE(program.form1->Options(), nullptr);
    }
    QVERIFY(QFile::exists(SettingsFile()));
    ModalBoxes boxes;
    Program again(UserStore());  // now the stored path, with no server (port 0): the dialog asks
    QTRY_VERIFY(again.form2->isVisible());
    QVERIFY(boxes.SeenBoxes().empty());
    QVERIFY(!again.client->Active());
    again.form2->hide();
    QCOMPARE(again.form1->windowTitle(), QStringLiteral("Kestrovia - "));  // a stored start, no nick
    QVERIFY(!again.Find<QTimer>("Timer1")->isActive());
  }

  // The port stored as a text (six bytes: too long for a number) costs the port alone: the rest is read and
  // the close writes it back, with the port as the start had it.
  void aDamagedValueCostsOnlyThatValue() {
    QByteArray file = StoredFile(14555, false);
    const QByteArray port = "port]\r\n\"number\"=" + Dword(14555);
    QVERIFY(file.contains(port));
    file.replace(port, "port]\r\n\"number\"=\"14555\"");
    QVERIFY(WriteSettingsFile(file));
    {
      ModalBoxes boxes;
      Program program(UserStore());
      QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
      QCOMPARE(boxes.SeenBoxes().front().text, QStringLiteral("Failed to get data for 'number'"));
      QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia - Žofie"));
      QVERIFY(!program.client->Active());
      QTRY_VERIFY(program.form2->isVisible());  // asks for the server
      program.form2->hide();
      program.form1->close();
      QCOMPARE(program.form1->Options(), nullptr);
    }
    QFile saved(SettingsFile());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), StoredFile(0, false) + KeysAddedToAnOldFile());
  }

  // A file cut short after its "Form" key: told once, the dialog asks for
  // the server, and after one close nothing is damaged any more.
  void aHalfWrittenFileIsWholeAfterOneClose() {
    const QByteArray whole = StoredFile(4555, false);
    QVERIFY(WriteSettingsFile(whole.left(whole.indexOf("[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\NICK]"))));
    {
      ModalBoxes boxes;
      Program program(UserStore());
      QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
      QCOMPARE(boxes.SeenBoxes().front().text, QStringLiteral("Failed to get data for 'bool'"));
      QVERIFY(!program.client->Active());
      QTRY_VERIFY(program.form2->isVisible());
      program.form2->hide();
      program.form1->close();
    }
    // Left without a server (its port 0), the next start asks for it
    // again; nothing is damaged, so nothing is told.
    ModalBoxes boxes;
    Program again(UserStore());
    QTRY_VERIFY(again.form2->isVisible());
    QVERIFY(boxes.SeenBoxes().empty());
    QVERIFY(!again.client->Active());
    again.form2->hide();
    WindowPlacement placement(*again.form1);
    QCOMPARE((QList<int>{placement.Left(), placement.Top(), placement.Width(), placement.Height()}),
             (QList<int>{-10, 20, 500, 400}));
  }

  void aDamagedFileIsReportedByItsName() {
    QVERIFY(WriteSettingsFile(
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\Form]\r\n\"Top\"=dword:zz\r\n"));
    ModalBoxes boxes;
    Program program(UserStore());
    QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
    QVERIFY2(boxes.SeenBoxes().front().text.contains(SettingsFile()), qPrintable(boxes.SeenBoxes().front().text));
    QCOMPARE(boxes.SeenBoxes().front().icon, QMessageBox::Critical);
    // Its "Form" key was read: a damaged store, not a first start.
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia - "));
  }

  // A TLS switch that was saved but cannot be read, or a file cut short
  // where a save writes the switch, never connects in plain text: a plain
  // server gets the start of a TLS handshake, and the close keeps TLS on.
  void aDamagedTlsSwitchNeverConnectsInPlainText_data() {
    QTest::addColumn<QByteArray>("tls_key");  // after the port's key; none: the file ends there
    const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\Tls]\r\n";
    QTest::newRow("as text") << key + "\"Bool\"=\"1\"\r\n\r\n";
    QTest::newRow("as a long number") << key + "\"Bool\"=hex(4):00,00,00,00,00\r\n\r\n";
    QTest::newRow("key without value") << key + "\r\n";
    QTest::newRow("cut before it") << QByteArray();
    // Both keys that tell a file's age lost: it still passes for no file
    // from before the switch.
    const QByteArray history = "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\SaveHistory\r\n\"Bool\"=" + Dword(1);
    QTest::newRow("its key line and the history's broken")
        << key.chopped(3) + "\r\n\"Bool\"=" + Dword(1) + "\r\n\r\n" + history + "\r\n\r\n";
  }
  void aDamagedTlsSwitchNeverConnectsInPlainText() {
    QFETCH(QByteArray, tls_key);
    OneClientServer server;
    const QByteArray stored = StoredFile(server.Port(), false);
    const qsizetype switches = stored.indexOf("[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\StartUp]");
    QByteArray file = stored.left(switches);
    if (!tls_key.isEmpty()) file += tls_key + stored.mid(switches);
    QVERIFY(WriteSettingsFile(file));
    {
      ModalBoxes boxes;
      Program program(UserStore());
      QVERIFY(program.form1->Options()->Tls);
      QVERIFY(server.Accept());
      QTest::qWait(300);
      // Nothing, or the start of a TLS handshake record; never the chat.
      QVERIFY(server.Received().isEmpty() || server.Received().front() == char{0x16});
      QVERIFY(!server.Received().contains("ofie"));
      QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});  // the damage, told once
      program.form1->close();
    }
    QFile saved(SettingsFile());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains("Tls]\r\n\"Bool\"=" + Dword(1)));
  }
};

QTEST_MAIN(SettingsFileTest)
#include "main_window_settings_file_test.moc"
