// The main window with a history: what earlier runs said stands above the
// separator, muted and without a sound, balloon or tray image; what arrives
// is recorded; the switch off writes and shows nothing; a damaged history
// is told once in grey and left as it is.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "history/history_file.h"
#include "history/history_format.h"
#include "history/session_history.h"
#include "log/chat_log_view.h"
#include "support/modal_boxes.h"
#include "support/program.h"
#include "tray/tray_presence.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

const QColor kGrey(0x80, 0x80, 0x80);

// Each line's callback returns true to keep the reading going to the end, so the size of the
// result is the number of records in the file.
std::vector<HistoryLine> ReadAll(const QString& path) {
  std::vector<HistoryLine> lines;
  HistoryFile(path).ForEach([&](const HistoryLine& line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

// A file that can't be opened gives empty bytes, just as an empty file does, so compare the result
// with known content when the file has to exist.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Each test lays down a history file first, runs a Program over it and reads the file again after
// the Program's scope has closed. The server's port is part of the file name, so the server has to
// exist before the path can be worked out.
class MainWindowHistoryTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> data_;

  // This has to name the very path the program picks itself under XDG_DATA_HOME, which init points
  // at the same temporary folder.
  QString HistoryPath(quint16 port) const {
    return data_->path() + "/Kestrovia/history/" + HistoryFileName("127.0.0.1", port);
  }
  static bool WriteHistory(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The file closes as the function returns, so the bytes are on disk before a Program starts. A
    // failed mkpath shows up here as a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  }
  // `count` lines of earlier runs, each in its own colour.
  static QByteArray EarlierRuns(int count) {
    QByteArray out = QByteArray(kHistoryHeader.data(), kHistoryHeader.size()) + '\n';
    for (int i = 0; i < count; ++i)
      AppendRecord(out, {1'700'000'000'000 + i, qRgb(0, (i * 7) % 256, 255), "earlier " + QString::number(i)}, 0);
    return out;
  }
  // Balloons and sound are switched on so that their absence for earlier lines can't be put down
  // to the options.
  static std::shared_ptr<StoreRecord> WithHistory(const OneClientServer& server, bool on) {
    auto record = StoredFor(server, "anna");
    record->stored->SaveHistory = on;
    record->stored->StartMinimized = true;
    record->stored->ShowBubbles = true;
    record->stored->PlaySound = true;
    return record;
  }

 private slots:
  // The tests share one application and close windows as they go; closing the last one must not
  // ask it to quit.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
  void init() {
    data_ = std::make_unique<QTemporaryDir>();
    // Set before a Program is made, so that it finds this test's folder and not the user's own
    // data.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_->path()));
  }

  void earlierLinesStandAboveTheSeparatorMutedAndNeverNotify() {
    OneClientServer server;
    QVERIFY(WriteHistory(HistoryPath(server.Port()), EarlierRuns(250)));
    {
      Program program(WithHistory(server, true));
      TrayIcon& icon = program.form1->Tray().CoolTrayIcon1();
      QSignalSpy balloons(&icon, &TrayIcon::BalloonHintShow);
      QSignalSpy opened(&program.form1->Tray().MediaPlayer1(), &SoundPlayer::Opened);
      program.form1->ShowAtStart();
      QVERIFY(server.Accept());

      const IChatLogView& log = program.form1->ChatLog();
      // Of the 250 stored lines the newest 200 are shown, and the separator makes 201. Row 0 is
      // therefore "earlier 50" and row 199 is "earlier 249".
      QCOMPARE(log.LineCount(), qsizetype{201});
      const QColor background = program.form1->findChild<QWidget*>("RichEdit1")->palette().color(QPalette::Base);
      for (int i = 0; i < 200; ++i) {
        QCOMPARE(log.LineText(i), "earlier " + QString::number(i + 50));
        QCOMPARE(log.LineColor(i), MutedColor(QColor(qRgb(0, ((i + 50) * 7) % 256, 255)), background));
        // Without this check, a MutedColor that returned its input unchanged would pass the
        // comparison above.
        QVERIFY(log.LineColor(i) != QColor(qRgb(0, ((i + 50) * 7) % 256, 255)));
      }
      QCOMPARE(log.LineText(200), QStringLiteral("— předchozí relace —"));
      QCOMPARE(log.LineColor(200), kGrey);
      // Events still waiting are handled first, so a late notification would be counted by the
      // checks for zero.
      QCoreApplication::processEvents();
      QCOMPARE(icon.IconIndex(), 1);
      QCOMPARE(balloons.count(), 0);
      QCOMPARE(opened.count(), 0);

      // A line that arrives does all three, below the separator, in its own colour.
      server.Send("|255$petr$now|");
      QTRY_COMPARE(balloons.count(), 1);
      QTRY_COMPARE(icon.IconIndex(), 2);
      QCOMPARE(log.LineText(201), QStringLiteral("<petr> now"));
      // The colour number 255 in the message comes out as pure red: its low byte is the red part.
      QCOMPARE(log.LineColor(201), QColor(255, 0, 0));
      QVERIFY(program.form1->History());
    }
    // The earlier lines were not recorded again; the new one was.
    const auto stored = ReadAll(HistoryPath(server.Port()));
    // 250 earlier records and one new one. The separator is only shown; a stored one would make
    // 252.
    QCOMPARE(stored.size(), std::size_t{251});
    QCOMPARE(stored.back().text, QStringLiteral("<petr> now"));
    QCOMPARE(stored.back().color, qRgb(255, 0, 0));
    QCOMPARE(stored[249].text, QStringLiteral("earlier 249"));
  }

  void offWritesNothingAndShowsNothing() {
    OneClientServer server;
    const QString earlier_path = HistoryPath(server.Port());
    {
      Program program(WithHistory(server, false));
      QVERIFY(server.Accept());
      server.Send("|255$petr$not kept|");
      // Waiting for the line proves that it arrived, so the missing file below is not a matter of
      // timing. The count of 1 also shows that no separator was added.
      QTRY_COMPARE(program.form1->ChatLog().LineCount(), qsizetype{1});
      QCOMPARE(program.form1->History(), nullptr);
    }
    QVERIFY(!QFile::exists(earlier_path));
    // Has to come before WriteHistory, which creates this folder itself.
    QVERIFY(!QDir(data_->path() + "/Kestrovia").exists());
    // Earlier lines stay unshown too.
    QVERIFY(WriteHistory(earlier_path, EarlierRuns(3)));
    Program program(WithHistory(server, false));
    QCOMPARE(program.form1->ChatLog().LineCount(), qsizetype{0});
    QCOMPARE(ReadFile(earlier_path), EarlierRuns(3));
  }

  void switchedOffInTheDialogItStopsAtOnce() {
    OneClientServer server;
    {
      Program program(WithHistory(server, true));
      QVERIFY(server.Accept());
      server.Send("|255$petr$kept|");
      // The line must be in the log before the switch is turned off, or it might arrive too late
      // to be recorded.
      QTRY_COMPARE(program.form1->ChatLog().LineCount(), qsizetype{1});
      program.form1->findChild<QAction*>("Nastaven1")->trigger();
      program.Find<QCheckBox>("CheckBox6")->setChecked(false);
      QTest::mouseClick(program.Find<QPushButton>("Button2"), Qt::LeftButton);
      QVERIFY(!program.form1->Options()->SaveHistory);
      // Checked without waiting: the history is gone by the time the click returns.
      QCOMPARE(program.form1->History(), nullptr);
      server.Send("|255$petr$not kept|");
      // The log goes on showing new lines; only the recording has ended, as the single stored
      // record below confirms.
      QTRY_COMPARE(program.form1->ChatLog().LineCount(), qsizetype{2});
    }
    const auto stored = ReadAll(HistoryPath(server.Port()));
    QCOMPARE(stored.size(), std::size_t{1});
    QCOMPARE(stored.front().text, QStringLiteral("<petr> kept"));
  }

  void aDamagedHistoryIsToldOnceInGreyAndLeftAsItIs() {
    OneClientServer server;
    // The first line is not the history header, though the second carries a time, a colour and a
    // text.
    const QByteArray foreign = "not a history\n2025-12-25T20:54:54.123+01:00 #808080 a record\n";
    QVERIFY(WriteHistory(HistoryPath(server.Port()), foreign));
    // Created before the Program so that a box raised during its start would be seen too.
    ModalBoxes boxes;
    {
      Program program(WithHistory(server, true));
      QVERIFY(server.Accept());
      server.Send("|255$petr$one|");
      server.Send("|255$petr$two|");
      const IChatLogView& log = program.form1->ChatLog();
      // One notice and two messages make three, so the second message brought no second notice.
      QTRY_COMPARE(log.LineCount(), qsizetype{3});
      QVERIFY2(log.LineText(0).contains(HistoryPath(server.Port())), qPrintable(log.LineText(0)));
      QCOMPARE(log.LineColor(0), kGrey);
      QCOMPARE(program.form1->History(), nullptr);
    }
    QVERIFY(boxes.SeenBoxes().empty());
    QCOMPARE(ReadFile(HistoryPath(server.Port())), foreign);
  }
};

// The tests build real widgets, which need a QApplication; the guiless main would not provide one.
QTEST_MAIN(MainWindowHistoryTest)
#include "main_window_history_test.moc"
