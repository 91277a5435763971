// The real program against a server that sends what no chat server should:
// floods, endless messages, huge lists, bursts, a line byte by byte, markup.
// Every case ends with the program connected and responsive (the pulse ticked
// during the flood and after it), its memory bounded, and the next
// well-formed line and user list shown. Each runs with the window shown and
// with it hidden in the tray.
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFormat>

#include "hostile_server_fixtures.h"
#include "protocol/stream_decoder.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

constexpr qint64 kMiB = 1 << 20;
// A deadline for a flood to pass, generous for sanitizer builds on a loaded
// machine; nothing waits this long when things work.
constexpr int kFloodDeadlineMs = 240000;

const QString kMarkerLine = QStringLiteral("<server> still here");
const QByteArray kMarkerFrame = "|255$server$still here|";
const QStringList kGoodUsers{"anna", "petr"};
const QByteArray kGoodUserList = "\xF0" "anna\x80" "petr\x80\xF0";

QString CallUpLine(const QString& nick) {
  return QStringLiteral("Uživatel ") + nick + QStringLiteral(" Na vás klepe");
}

}  // namespace

class HostileServerTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ModalBoxes> boxes_;
  std::unique_ptr<HostileServer> server_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<Pulse> pulse_;
  bool hidden_ = false;
  bool peak_reset_ = false;
  qint64 resident_before_ = 0;
  int ticks_before_ = 0;
  QElapsedTimer clock_;

  static void WindowRows() {
    QTest::addColumn<bool>("hidden");
    QTest::newRow("window shown") << false;
    QTest::newRow("window hidden") << true;
  }

  // How a case ends, once the server has sent it all: the next well-formed
  // line shows (after `prefix`), then `between` checks what the flood left,
  // then a well-formed user list replaces the list. The program is still connected and responsive and
  // grew by less than `memory_bound` at its peak.
  struct Ending {
    qint64 memory_bound = 64 * kMiB;
    QByteArray prefix = {};
    std::function<void()> between = {};
    bool flood = true;      // the pulse must have ticked while it came in
    bool calls_up = false;  // a call-up notice brings a hidden window forward
  };
  void EndsWell(const Ending& ending) {
    const auto& [memory_bound, prefix, between, flood, calls_up] = ending;
    QTRY_VERIFY_WITH_TIMEOUT(server_->AllSent(), kFloodDeadlineMs);
    server_->Send(prefix + kMarkerFrame);
    QTRY_COMPARE_WITH_TIMEOUT(LastLogLine(*program_), kMarkerLine, kFloodDeadlineMs);
    const double seconds = static_cast<double>(clock_.elapsed()) / 1000;
    const int ticks_during = pulse_->Ticks() - ticks_before_;
    const qint64 longest_gap = pulse_->LongestGapMs();
    if (flood) QVERIFY2(ticks_during > 0, "the event loop stood still while the flood came in");
    if (between) {
      between();
      if (QTest::currentTestFailed()) return;
    }
    server_->Send(kGoodUserList);
    QTRY_COMPARE_WITH_TIMEOUT(UserListOf(*program_), kGoodUsers, kFloodDeadlineMs);
    QCOMPARE(program_->client->State(), csConnected);
    const int ticks_then = pulse_->Ticks();
    QTRY_VERIFY(pulse_->Ticks() > ticks_then);
    QVERIFY(boxes_->SeenBoxes().empty());
    QCOMPARE(program_->form1->isVisible(), !hidden_ || calls_up);

    const qint64 peak = std::max(pulse_->SampledPeak(), peak_reset_ ? ProcStatusBytes("VmHWM") : 0);
    const qint64 growth = peak - resident_before_;
    const qint64 after = ResidentBytes() - resident_before_;
    qInfo("figures: %lld bytes sent, %.2f s to the next line, %d ticks during, longest gap %lld ms, "
          "peak resident +%.1f MiB, after +%.1f MiB",
          server_->SentBytes(), seconds, ticks_during, longest_gap, static_cast<double>(growth) / kMiB,
          static_cast<double>(after) / kMiB);
    QVERIFY2(growth < memory_bound, qPrintable(QStringLiteral("grew by %1 MiB").arg(growth / kMiB)));
  }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // Before each case: the program started with stored settings for the
  // hostile server and connected to it; memory and the pulse are measured
  // from here.
  void init() {
    QFETCH(bool, hidden);
    hidden_ = hidden;
    boxes_ = std::make_unique<ModalBoxes>();
    server_ = std::make_unique<HostileServer>();
    QVERIFY(server_->Listening());
    program_ = std::make_unique<Program>(StoredSettings("127.0.0.1", server_->Port(), hidden));
    if (!hidden) {
      program_->form1->show();
      QVERIFY(QTest::qWaitForWindowExposed(program_->form1.get()));
    }
    QVERIFY(server_->Accept());
    QTRY_COMPARE(program_->client->State(), csConnected);
    pulse_ = std::make_unique<Pulse>();
    resident_before_ = ResidentBytes();
    peak_reset_ = ResetResidentPeak();
    pulse_->ResetPeak();
    ticks_before_ = pulse_->Ticks();
    clock_.start();
  }

  void cleanup() {
    pulse_.reset();
    program_.reset();
    server_.reset();
    boxes_.reset();
  }

  void randomBytes_data() { WindowRows(); }
  void randomBytes() {
    server_->Stream(RandomBytes(64 * kMiB, 20240607));
    // The flood may end inside something that looks like a frame; a lone bar
    // closes it, as any well-behaved server's next frame would after a pause.
    EndsWell({.prefix = "|"});
  }

  void chatFrameWithoutItsClosingBar_data() { WindowRows(); }
  void chatFrameWithoutItsClosingBar() {
    server_->Stream(Repeated("|255$big$", "endless text $ ", 100 * kMiB));
    const auto what_is_left = [this] {
      // What was held when the bound was reached counts as a read of its own:
      // a frame whose text never closed shows with an empty text, once.
      QCOMPARE(LogLines(*program_), (QStringList{"<big> ", kMarkerLine}));
    };
    EndsWell({.between = what_is_left});
  }

  void userListOfAHundredThousandNicks_data() { WindowRows(); }
  void userListOfAHundredThousandNicks() {
    QStringList nicks;
    QByteArray list = "\xF0";
    for (int i = 0; i < 100000; ++i) {
      nicks << QStringLiteral("u\u017e%1").arg(i, 6, 10, QLatin1Char('0'));
      list += ToBytes(nicks.back()) + '\x80';
    }
    list += '\xF0';
    server_->Send(list);
    EndsWell({.memory_bound = 160 * kMiB, .between = [&] { QCOMPARE(UserListOf(*program_), nicks); }});
  }

  void userListThatNeverEnds_data() { WindowRows(); }
  void userListThatNeverEnds() {
    QByteArray alphabet;
    for (int byte = 0; byte < 256; ++byte) {
      if (byte != 0x80 && byte != 0xF0 && byte != '|') alphabet += static_cast<char>(byte);
    }
    server_->Send("\xF0");
    server_->Stream(RandomBytes(16 * kMiB, 7, alphabet));
    const auto what_is_left = [this] {
      // The bytes held up to the bound went in as one list without a nick
      // end: one empty entry per byte. Nothing past the bound was kept.
      const QStringList entries = UserListOf(*program_);
      QVERIFY(entries.size() >= qsizetype{StreamDecoder::kDefaultHeldLimit});
      QVERIFY(entries.size() <= qsizetype{StreamDecoder::kDefaultHeldLimit + QtTcpClient::kReadChunk});
      QVERIFY(std::all_of(entries.begin(), entries.end(), [](const QString& e) { return e.isEmpty(); }));
    };
    EndsWell({.memory_bound = 256 * kMiB, .between = what_is_left});
  }

  void callUpBurst_data() { WindowRows(); }
  void callUpBurst() {
    constexpr int kNotices = 100000;
    auto next = std::make_shared<int>(0);
    server_->Stream([next] {
      QByteArray piece;
      for (; *next < kNotices && piece.size() < 64 * 1024; ++*next) piece += "CallUp:n" + QByteArray::number(*next);
      return piece;
    });
    const auto what_is_left = [this] {
      const IChatLogView& log = LogOf(*program_);
      QCOMPARE(log.LineCount(), kNotices + 1);
      // A notice runs to the end of its read: one that a read boundary cut
      // shows the part of the nick that came with it.
      int cut = 0;
      const QString head = CallUpLine(QString()).section(' ', 0, 0) + ' ';
      const QString tail = CallUpLine(QString()).mid(head.size());
      for (int i = 0; i < kNotices; ++i) {
        const QString nick = QStringLiteral("n%1").arg(i);
        const QString line = log.LineText(i);
        if (line == CallUpLine(nick)) continue;
        ++cut;
        const QString shown = line.mid(head.size(), line.size() - head.size() - tail.size());
        QVERIFY2(line.startsWith(head) && line.endsWith(tail) && nick.startsWith(shown), qPrintable(line));
      }
      qInfo("%d of %d notices cut by the end of a read", cut, kNotices);
      QCOMPARE(log.LineColor(kNotices - 1), QColor(0x80, 0x80, 0x80));
    };
    EndsWell({.memory_bound = 256 * kMiB, .between = what_is_left, .calls_up = true});
  }

  void chatLineBurst_data() { WindowRows(); }
  void chatLineBurst() {
    constexpr int kLines = 100000;
    auto next = std::make_shared<int>(0);
    server_->Stream([next] {
      QByteArray piece;
      for (; *next < kLines && piece.size() < 64 * 1024; ++*next) {
        piece += "|255$n$line " + QByteArray::number(*next) + '|';
      }
      return piece;
    });
    const auto what_is_left = [this] {
      const IChatLogView& log = LogOf(*program_);
      QCOMPARE(log.LineCount(), kLines + 1);
      for (int i = 0; i < kLines; ++i) QCOMPARE(log.LineText(i), QStringLiteral("<n> line %1").arg(i));
    };
    EndsWell({.memory_bound = 256 * kMiB, .between = what_is_left});
  }

  // Lines as long as the decoder waits for: each is laid out once in view,
  // and the view keeps only a bounded amount of laid-out text.
  void chatLinesOfAMegabyte_data() { WindowRows(); }
  void chatLinesOfAMegabyte() {
    constexpr int kLines = 16;
    auto next = std::make_shared<int>(0);
    server_->Stream([next] {
      if (*next == kLines) return QByteArray();
      QByteArray text(1000000, 'w');
      for (qsizetype k = 7; k < text.size(); k += 8) text[k] = ' ';
      return "|255$long$" + QByteArray::number((*next)++) + text + '|';
    });
    const auto what_is_left = [this] {
      const IChatLogView& log = LogOf(*program_);
      QCOMPARE(log.LineCount(), kLines + 1);
      for (int i = 0; i < kLines; ++i) {
        QCOMPARE(log.LineText(i).size(), qsizetype{1000000} + 7 + QString::number(i).size());
        QVERIFY(log.LineText(i).startsWith(QStringLiteral("<long> %1wwwwwww ").arg(i)));
      }
    };
    EndsWell({.memory_bound = 160 * kMiB, .between = what_is_left});
  }

  // Every request is answered, also while the server does not read: the
  // answers wait in the program, in proportion to the requests, and all of
  // them go out once it reads again.
  void identificationRequestsWhileNotReading_data() { WindowRows(); }
  void identificationRequestsWhileNotReading() {
    constexpr qint64 kRequests = 1 << 20;
    server_->StopReading();
    server_->Stream(Repeated({}, "identification", kRequests * 14));
    EndsWell({.memory_bound = 160 * kMiB});
    server_->ResumeReading();
    const QByteArray answer = "|0$anna$identification|";
    QTRY_COMPARE_WITH_TIMEOUT(server_->Received().size(), kRequests * answer.size(), kFloodDeadlineMs);
    QVERIFY(server_->Received() == answer.repeated(kRequests));
  }

  void chatLineByteByByte_data() { WindowRows(); }
  void chatLineByteByByte() {
    // 1,000 bytes, one every 10 ms: ten seconds for one line.
    const QByteArray head = "|255$pomalu$";
    const QByteArray pangram =
        QByteArray::fromStdString(ToBytes(QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy. ")));
    QByteArray text;
    while (text.size() < 1000 - head.size() - 1) text += pangram;
    text.truncate(1000 - head.size() - 1);
    server_->Trickle(head + text + '|', 10);
    const QString line = QStringLiteral("<pomalu> ") + ToQString(text.toStdString());
    // Shown once and whole: no pause between two bytes was long enough to
    // give up on the rest.
    EndsWell({.between = [&] { QCOMPARE(LogLines(*program_), (QStringList{line, kMarkerLine})); }});
  }

  void markupAndControlCharactersShowLiterally_data() { WindowRows(); }
  void markupAndControlCharactersShowLiterally() {
    const QByteArray nul(1, '\0');
    server_->Send("|0$<b>x</b>$<img src=\"/dev/zero\"> &amp; <a href=\"file:///dev/zero\">odkaz</a>|"
                  "|255$&amp;$tab\there, cr\rthere, nul" + nul + "there|"
                  "|16711680$<img src=\"/dev/zero\">$" + nul + "|");
    server_->Send("\xF0<img src=\"/dev/zero\">\x80<b>x</b>\x80&amp;\x80" "a\tb\x80" "c\rd\x80" "e" + nul + "f\x80\xF0");
    const QChar line_break(QChar::LineSeparator);
    const QStringList lines{
        QStringLiteral("<<b>x</b>> <img src=\"/dev/zero\"> &amp; <a href=\"file:///dev/zero\">odkaz</a>"),
        QStringLiteral("<&amp;> tab\there, cr") + line_break + QStringLiteral("there, nul") + QChar(0) +
            QStringLiteral("there"),
        QStringLiteral("<<img src=\"/dev/zero\">> ") + QChar(0)};
    QTRY_COMPARE(LogLines(*program_), lines);
    QTRY_COMPARE(UserListOf(*program_), (QStringList{"<img src=\"/dev/zero\">", "<b>x</b>", "&amp;", "a\tb", "c\rd",
                                                     QStringLiteral("e") + QChar(0) + QStringLiteral("f")}));
    // Nothing was taken for markup: no image, no link, no bold text.
    std::vector<QTextDocument*> documents;
    for (auto* edit : program_->form1->findChildren<QPlainTextEdit*>()) documents.push_back(edit->document());
    for (auto* edit : program_->form1->findChildren<QTextEdit*>()) documents.push_back(edit->document());
    for (const QTextDocument* document : documents) {
      for (const QTextFormat& format : document->allFormats()) {
        QVERIFY(!format.isImageFormat());
        if (!format.isCharFormat()) continue;
        QVERIFY(!format.toCharFormat().isAnchor());
        QVERIFY(format.toCharFormat().fontWeight() <= QFont::Normal);
      }
    }
    EndsWell({.flood = false});
  }
};

QTEST_MAIN(HostileServerTest)
#include "hostile_server_test.moc"
