// The history when the program is killed (kill -9) in the middle of a
// flood through the real server: the file stays readable, holds the lines
// in order with none missing between them, and lacks at most those of the
// last second.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "history/history_file.h"
#include "log/chat_log_view.h"
#include "support/program.h"
#include "support/server_child.h"
#include "support/settings_folder.h"

using namespace kestrovia;
using namespace kestrovia::testing;

class HistoryKillTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void aKilledProgramsHistoryLosesAtMostTheLastSecond() {
    ServerChild server;
    QVERIFY(server.Start());
    QTemporaryDir home;
    const QString config = home.filePath("config"), data = home.filePath("data");
    StoreSettings(config, ServerOptions("petr", server.Port()));  // the history on, as by default

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", config);
    environment.insert("XDG_DATA_HOME", data);
    environment.insert("XDG_RUNTIME_DIR", home.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(KESTROVIA_PROGRAM_EXE), {});
    QVERIFY(program.waitForStarted(kPatienceMs));
    QVERIFY2(server.WaitForLog("as petr\n"), server.Log().constData());

    // The sender sees each line come back when the server relays it, to the
    // killed program at the same moment.
    Program sender(StoredSettings("127.0.0.1", server.Port(), "anna"));
    QVERIFY(server.WaitForLog("as anna\n"));
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> relayed_ms;  // when each line came back, by number
    const IChatLogView& log = sender.form1->ChatLog();
    auto* edit = sender.Find<QLineEdit>("Edit1");
    int sent = 0;
    const auto watch = [&] {
      for (qsizetype i = 0; i < log.LineCount(); ++i) {
        if (log.LineText(i) == "<anna> line " + QString::number(relayed_ms.size()))
          relayed_ms.push_back(clock.elapsed());
      }
    };
    // The server paces one sender; what it holds back it relays later.
    while (clock.elapsed() < 4000) {
      edit->setText("line " + QString::number(sent++));
      QTest::keyClick(edit, Qt::Key_Return);
      QTest::qWait(20);
      watch();
    }
    program.kill();
    const qint64 killed_ms = clock.elapsed();
    QVERIFY(program.waitForFinished(kPatienceMs));
    watch();

    QVERIFY(relayed_ms.size() > 20);
    const HistoryFile history(data + "/Kestrovia/history/" + HistoryFileName("127.0.0.1", server.Port()));
    QStringList kept;
    QVERIFY(history.ForEach([&](const HistoryLine& line) {
      if (line.text.startsWith("<anna> ")) kept << line.text;
      return true;
    }));
    for (int i = 0; i < kept.size(); ++i) QCOMPARE(kept[i], "<anna> line " + QString::number(i));
    for (std::size_t i = 0; i < relayed_ms.size(); ++i) {
      if (relayed_ms[i] < killed_ms - 1000)
        QVERIFY2(std::size_t(kept.size()) > i,
                 qPrintable(QString("line %1 came %2 ms before the kill").arg(i).arg(killed_ms - relayed_ms[i])));
    }
  }
};

QTEST_MAIN(HistoryKillTest)
#include "history_kill_test.moc"
