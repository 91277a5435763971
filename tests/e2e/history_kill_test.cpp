// The history when the program is killed (kill -9) in the middle of a
// flood through the real server: the file stays readable, holds the lines
// in order with none missing between them, and lacks at most those of the
// last second. Under a flood faster than the disk takes, the file stays
// under its bound and readable. Two programs with settings of their own on
// one data folder keep a file each, and a killed one's file goes to the
// next start.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "history/history_file.h"
#include "history/session_history.h"
#include "log/chat_log_view.h"
#include "support/one_client_server.h"
#include "support/program.h"
#include "support/server_child.h"
#include "support/settings_folder.h"

using namespace kestrovia;
using namespace kestrovia::testing;

// The real program, offscreen, with settings and data of its own in `home`.
void StartProgram(QProcess& program, const QTemporaryDir& home, const QString& config, const QString& data) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("XDG_CONFIG_HOME", config);
  environment.insert("XDG_DATA_HOME", data);
  environment.insert("XDG_RUNTIME_DIR", home.path());
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(KESTROVIA_PROGRAM_EXE), {});
}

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
    StartProgram(program, home, config, data);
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

  // A server that sends as fast as the loopback takes, and a kill after a
  // few seconds: far more than the file holds has gone by.
  void aFloodKeepsTheFileUnderItsBoundAndReadable() {
    OneClientServer server;
    QVERIFY(server.Listening());
    QTemporaryDir home;
    const QString config = home.filePath("config"), data = home.filePath("data");
    StoreSettings(config, ServerOptions("petr", server.Port()));

    QProcess program;
    StartProgram(program, home, config, data);
    QVERIFY(program.waitForStarted(kPatienceMs));
    QVERIFY(server.Accept());

    const QString path = data + "/Kestrovia/history/" + HistoryFileName("127.0.0.1", server.Port());
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    qint64 largest = 0;
    std::vector<qint64> sent_by_second;  // how many were sent when each second began
    while (clock.elapsed() < 6000) {
      if (clock.elapsed() / 1000 >= static_cast<qint64>(sent_by_second.size())) sent_by_second.push_back(sent);
      // Only as much ahead as the socket's buffers hold: the client reads
      // as fast as it can, and what it has not read is not its loss.
      if (server.Peer()->bytesToWrite() < (1 << 20)) {
        QByteArray frames;
        for (int i = 0; i < 1000; ++i, ++sent) frames += "|255$eva$flood line " + QByteArray::number(sent) + "|";
        server.Send(frames);
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      largest = std::max(largest, QFileInfo(path).size());
    }
    program.kill();
    QVERIFY(program.waitForFinished(kPatienceMs));

    QVERIFY2(largest <= kDefaultHistoryBytes, QByteArray::number(largest));
    QVERIFY(QFileInfo(path).size() <= kDefaultHistoryBytes);
    qint64 previous = -1;
    qint64 lines = 0;
    QString gap;
    const HistoryFile history(path);
    QVERIFY(history.ForEach([&](const HistoryLine& line) {
      if (!line.text.startsWith("<eva> flood line ")) return true;
      const qint64 number = line.text.mid(17).toLongLong();
      // In order, none missing between them.
      if (previous >= 0 && number != previous + 1) {
        gap = QString("after %1 came %2").arg(previous).arg(number);
        return false;
      }
      previous = number;
      ++lines;
      return true;
    }));
    qInfo("sent %lld lines, the file held %lld of them, at most %lld bytes", sent, lines, largest);
    QVERIFY2(gap.isEmpty(), qPrintable(gap));
    QVERIFY2(lines > 1000, QByteArray::number(lines));
    // Loosely, for a machine that may be busy: the newest line kept was
    // sent in the last three seconds of the flood.
    QVERIFY2(previous >= sent_by_second[3], qPrintable(QString("newest kept %1, sent %2 by the third second of %3")
                                                          .arg(previous)
                                                          .arg(sent_by_second[3])
                                                          .arg(sent)));
  }
  // What the sender says reaches both programs: each file holds it once,
  // in order; the killed one's file is the next start's.
  void twoProgramsOnOneDataFolderKeepAFileEach() {
    ServerChild server;
    QVERIFY(server.Start());
    QTemporaryDir home;
    const QString data = home.filePath("data");
    const QString folder = data + "/Kestrovia/history/";
    const QString first_file = folder + HistoryFileName("127.0.0.1", server.Port());
    const QString second_file = folder + "127.0.0.1_" + QString::number(server.Port()) + ".2.history";
    const auto start = [&](QProcess& program, const char* nick) {
      const QString config = home.filePath(nick);
      StoreSettings(config, ServerOptions(nick, server.Port()));
      StartProgram(program, home, config, data);
      return program.waitForStarted(kPatienceMs) && server.WaitForLog(QByteArray("as ") + nick + "\n");
    };
    QProcess petr, pavel;
    QVERIFY(start(petr, "petr"));
    QVERIFY(start(pavel, "pavel"));

    Program sender(StoredSettings("127.0.0.1", server.Port(), "anna"));
    QVERIFY(server.WaitForLog("as anna\n"));
    auto* edit = sender.Find<QLineEdit>("Edit1");
    QStringList said;
    const auto say = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        said << "<anna> line " + QString::number(i);
        edit->setText("line " + QString::number(i));
        QTest::keyClick(edit, Qt::Key_Return);
      }
    };
    const auto annas = [](const QString& path) {
      QStringList lines;
      HistoryFile(path).ForEach([&](const HistoryLine& line) {
        if (line.text.startsWith("<anna> ")) lines << line.text;
        return true;
      });
      return lines;
    };
    // The server paces a sender: the lines arrive in a few seconds.
    say(0, 30);
    QVERIFY(WaitFor([&] { return annas(first_file).size() >= 30 && annas(second_file).size() >= 30; }, 30000));
    QCOMPARE(annas(first_file), said);
    QCOMPARE(annas(second_file), said);

    petr.kill();
    QVERIFY(petr.waitForFinished(kPatienceMs));
    QProcess jana;
    QVERIFY(start(jana, "jana"));
    say(30, 40);
    QVERIFY(WaitFor([&] { return annas(first_file).size() >= 40 && annas(second_file).size() >= 40; }, 30000));
    QCOMPARE(annas(first_file), said);
    QCOMPARE(annas(second_file), said);
    QCOMPARE(QDir(folder).entryList({"*.history"}, QDir::Files).size(), 2);
    for (QProcess* program : {&pavel, &jana}) {
      program->kill();
      QVERIFY(program->waitForFinished(kPatienceMs));
    }
  }
};

QTEST_MAIN(HistoryKillTest)
#include "history_kill_test.moc"
