// Several programs of one account (settings of their own, one data folder)
// keeping the history of one server: one program writes a file at a time,
// a second writes a numbered file beside it, a killed holder's file is
// taken by the next start, and one's replace of a full file never touches
// another's. Each program is a real process (history_writer_child).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>
#include <vector>

#include "history/history_claim.h"
#include "history/history_file.h"
#include "history/session_history.h"
#include "support/wait.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

constexpr int kPort = 4555;
constexpr qint64 kRoomy = 50LL * 1024 * 1024;

QStringList Texts(const QString& path) {
  QStringList texts;
  HistoryFile(path).ForEach([&](const HistoryLine& line) {
    texts << line.text;
    return true;
  });
  return texts;
}

// One program keeping the history of 127.0.0.1:4555 in `folder`.
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // A test that failed midway leaves no program behind.
  ~Writer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished();
  }
  bool Start(const QString& folder, qint64 max_bytes = kRoomy) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(KESTROVIA_HISTORY_WRITER_CHILD),
                   {folder, QStringLiteral("127.0.0.1"), QString::number(kPort), QString::number(max_bytes)});
    if (!process_.waitForStarted()) return false;
    // Everything it shows at the start, then the file it writes.
    for (;;) {
      while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(kDefaultWaitMs)) return false;
      }
      QString line = QString::fromUtf8(process_.readLine());
      line.chop(line.endsWith(QLatin1String("\r\n")) ? 2 : 1);  // a line of text on Windows ends in CR LF
      if (line.startsWith(QLatin1String("writes "))) {
        path_ = line.mid(7);
        return true;
      }
      if (!line.startsWith(QLatin1String("shown "))) return false;
      shown_ << line.mid(6);
    }
  }
  void Send(const QString& text) {
    process_.write(text.toUtf8() + '\n');
    sent_ << text;
  }
  // Ends as the program does when asked to: what it was handed is written.
  bool Quit() {
    process_.closeWriteChannel();
    return process_.waitForFinished(kDefaultWaitMs) && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
  }
  // kill -9, once what it was handed is in its file (what a kill loses
  // before that is the writer's own business, tested elsewhere).
  bool KillWhenWritten() {
    if (!sent_.isEmpty() && !WaitFor([&] {
          const QStringList texts = Texts(path_);
          return !texts.isEmpty() && texts.last() == sent_.last();
        }))
      return false;
    process_.kill();  // SIGKILL
    return process_.waitForFinished(kDefaultWaitMs);
  }
  const QString& Path() const { return path_; }
  const QStringList& Shown() const { return shown_; }
  const QStringList& Sent() const { return sent_; }

 private:
  QProcess process_;
  QString path_;
  QStringList shown_;
  QStringList sent_;
};

}  // namespace

class HistoryLockTest : public QObject {
  Q_OBJECT

  QString Folder(const QTemporaryDir& dir) const { return dir.filePath("Kestrovia/history"); }
  static QString Numbered(const QString& folder, int number) {
    return folder + '/' + NumberedHistoryFileName(HistoryFileName("127.0.0.1", kPort), number);
  }

 private slots:
  void numberedNamesStayTheServersOwn_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("numbered");
    QTest::newRow("the file itself") << "chat.example.org_4555.history" << 1 << "chat.example.org_4555.history";
    QTest::newRow("the second") << "chat.example.org_4555.history" << 2 << "chat.example.org_4555.2.history";
    QTest::newRow("an address of digits") << "10.0.0.2_4555.history" << 3 << "10.0.0.2_4555.3.history";
    QTest::newRow("IPv6") << "%3A%3A1_1.history" << 12 << "%3A%3A1_1.12.history";
  }
  void numberedNamesStayTheServersOwn() {
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, numbered);
    QCOMPARE(NumberedHistoryFileName(name, number), numbered);
  }

  // No server's numbered file is another server's file, however its
  // address is chosen: the address part of a name never holds "_".
  void numberedNamesNeverMeetAnotherServersName() {
    QRandomGenerator random(29);
    static const char kPieces[] = "a1._-%:";
    std::map<QString, QString> owner;
    for (int i = 0; i < 3000; ++i) {
      QString address;
      for (int n = 1 + random.bounded(8); n > 0; --n) address += QChar(kPieces[random.bounded(7)]);
      const int port = 1 + random.bounded(3);
      const QString server = address + ' ' + QString::number(port);
      for (int number = 1; number <= 4; ++number) {
        const QString name = NumberedHistoryFileName(HistoryFileName(address, port), number);
        const auto [it, fresh] = owner.emplace(name, server + '#' + QString::number(number));
        QVERIFY2(fresh || it->second == server + '#' + QString::number(number),
                 qPrintable(name + " of " + server + " and " + it->second));
      }
    }
  }

  void twoProgramsWriteTwoFilesEachCompleteAndInOrder() {
    QTemporaryDir dir;
    const QString folder = Folder(dir);
    Writer first, second;
    QVERIFY(first.Start(folder));
    QVERIFY(second.Start(folder));
    QCOMPARE(first.Path(), Numbered(folder, 1));
    QCOMPARE(second.Path(), Numbered(folder, 2));
    QVERIFY(first.Shown().isEmpty());
    QVERIFY(second.Shown().isEmpty());
    for (int i = 0; i < 300; ++i) (i % 3 ? first : second).Send("line " + QString::number(i));
    QVERIFY(first.Quit());
    QVERIFY(second.Quit());
    QCOMPARE(Texts(first.Path()), first.Sent());
    QCOMPARE(Texts(second.Path()), second.Sent());
    // A program that ended lets its lock go and leaves no lock file.
    QCOMPARE(QDir(folder).entryList({"*.lock"}, QDir::Files), QStringList());

    // The next second program writes the second file again and shows what
    // it holds.
    Writer again, another;
    QVERIFY(again.Start(folder));
    QVERIFY(another.Start(folder));
    QCOMPARE(another.Path(), Numbered(folder, 2));
    QCOMPARE(another.Shown(), second.Sent() + QStringList{kPreviousSessionSeparator});
    QVERIFY(again.Quit());
    QVERIFY(another.Quit());
  }

  void aKilledHoldersFileIsTakenByTheNextStart() {
    QTemporaryDir dir;
    const QString folder = Folder(dir);
    Writer killed;
    QVERIFY(killed.Start(folder));
    for (int i = 0; i < 50; ++i) killed.Send("before " + QString::number(i));
    QVERIFY(killed.KillWhenWritten());
    // What the killed one left beside its file keeps no one out.
    QVERIFY(QFileInfo::exists(killed.Path() + ".lock"));

    Writer next;
    QVERIFY(next.Start(folder));
    QCOMPARE(next.Path(), killed.Path());
    QCOMPARE(next.Shown(), killed.Sent() + QStringList{kPreviousSessionSeparator});
    for (int i = 0; i < 50; ++i) next.Send("after " + QString::number(i));
    QVERIFY(next.Quit());
    QCOMPARE(Texts(next.Path()), killed.Sent() + next.Sent());
    QVERIFY(!QFileInfo::exists(Numbered(folder, 2)));
  }

  // A lock file left by hand, whatever it holds, is no lock.
  void aLeftoverLockFileKeepsNoOneOut() {
    QTemporaryDir dir;
    const QString folder = Folder(dir);
    QVERIFY(MakeHistoryFolder(folder));
    QFile stale(Numbered(folder, 1) + ".lock");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("12345\n/tmp/socket\n");
    stale.close();
    Writer writer;
    QVERIFY(writer.Start(folder));
    QCOMPARE(writer.Path(), Numbered(folder, 1));
    writer.Send("one");
    QVERIFY(writer.Quit());
    QCOMPARE(Texts(writer.Path()), QStringList{"one"});
  }

  // One whose file fills up replaces it by its newest part, again and
  // again, while the other writes beside it: the other's file is whole.
  void theDropOfOneNeverTouchesTheOthersFile() {
    QTemporaryDir dir;
    const QString folder = Folder(dir);
    constexpr qint64 kSmall = 8 * 1024;
    Writer roomy, small;
    QVERIFY(roomy.Start(folder));
    QVERIFY(small.Start(folder, kSmall));
    QCOMPARE(small.Path(), Numbered(folder, 2));
    const QString padding(100, 'x');
    for (int i = 0; i < 4000; ++i) {
      small.Send("small " + QString::number(i) + padding);
      if (i % 4 == 0) roomy.Send("roomy " + QString::number(i));
    }
    QVERIFY(small.Quit());
    QVERIFY(roomy.Quit());
    QCOMPARE(Texts(roomy.Path()), roomy.Sent());
    // The small one's file holds its newest lines, without a gap, in bound.
    const QStringList kept = Texts(small.Path());
    QVERIFY(!kept.isEmpty());
    QVERIFY(kept.size() < small.Sent().size());
    QCOMPARE(kept, small.Sent().mid(small.Sent().size() - kept.size()));
    QVERIFY(QFileInfo(small.Path()).size() <= kSmall);
  }

  // Whatever several programs write at once, and however they end, each
  // line is in exactly one file, once, in the order it was written: the
  // one its program wrote, which holds every line written to it, or where
  // a program had a small bound, the newest of them without a gap. A
  // program writes the lowest numbered file no running program holds and
  // shows that file's last lines.
  void generatedRunsLoseAndDoubleNothing() {
    constexpr qint64 kSmall = 4 * 1024;  // a burst or two fill it
    int replaced = 0;                    // files whose newest part was kept: the cases are what they say
    for (quint32 seed = 1; seed <= 6; ++seed) {
      QRandomGenerator random(seed);
      QTemporaryDir dir;
      const QString folder = Folder(dir);
      std::map<QString, QStringList> written;  // to each file, in order
      QSet<QString> bounded;                   // files a program with the small bound wrote
      std::vector<std::unique_ptr<Writer>> running;
      QString story = "seed " + QString::number(seed) + ":";
      int next_line = 0;
      const auto start = [&] {
        QSet<QString> held;
        for (const auto& writer : running) held << writer->Path();
        int number = 1;
        while (held.contains(Numbered(folder, number))) ++number;
        // No one writes a file that no one holds: what it holds now is
        // what the new program finds.
        QStringList shown = Texts(Numbered(folder, number));
        shown = shown.mid(shown.size() - std::min(shown.size(), kPreviousSessionLines));
        if (!shown.isEmpty()) shown << kPreviousSessionSeparator;
        const bool small = random.bounded(4) == 0;
        auto writer = std::make_unique<Writer>();
        QVERIFY(writer->Start(folder, small ? kSmall : kRoomy));
        story += QString(" start%1%2").arg(number).arg(small ? "s" : "");
        QVERIFY2(writer->Path() == Numbered(folder, number), qPrintable(story + " got " + writer->Path()));
        QVERIFY2(writer->Shown() == shown, qPrintable(story));
        if (small) bounded << writer->Path();
        running.push_back(std::move(writer));
      };
      for (int step = 0; step < 40; ++step) {
        const int choice = random.bounded(10);
        if (running.empty() || (choice == 0 && running.size() < 3)) {
          start();
          if (QTest::currentTestFailed()) return;
        } else if (choice <= 7) {
          // A burst to one of them, or lines to all in turn.
          for (int n = random.bounded(1, 60); n > 0; --n) {
            auto& writer = running[random.bounded(static_cast<int>(running.size()))];
            const QString text = "line " + QString::number(next_line++);
            writer->Send(text);
            written[writer->Path()] << text;
          }
        } else {
          const auto at = running.begin() + random.bounded(static_cast<int>(running.size()));
          const bool kill = random.bounded(2) == 0;
          story += kill ? " kill" : " quit";
          QVERIFY2(kill ? (*at)->KillWhenWritten() : (*at)->Quit(), qPrintable(story));
          running.erase(at);
        }
      }
      for (auto& writer : running) QVERIFY2(writer->Quit(), qPrintable(story));
      QStringList files = QDir(folder).entryList({"*.history"}, QDir::Files);
      for (const auto& [path, lines] : written) {
        const QStringList kept = Texts(path);
        const QString where = story + " in " + QFileInfo(path).fileName();
        if (bounded.contains(path)) {
          QVERIFY2(!kept.isEmpty() && kept == lines.mid(lines.size() - kept.size()), qPrintable(where));
          replaced += kept.size() < lines.size();
        } else {
          QVERIFY2(kept == lines, qPrintable(where));
        }
        files.removeAll(QFileInfo(path).fileName());
      }
      QVERIFY2(files.isEmpty(), qPrintable(story + " wrote " + files.join(' ')));
    }
    QVERIFY(replaced > 0);
  }
};

QTEST_GUILESS_MAIN(HistoryLockTest)
#include "history_lock_test.moc"
