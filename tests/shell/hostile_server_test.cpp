// The real program against a server that floods it: random bytes, a frame
// and a user list that never end, a list of 100,000 nicks, bursts of
// notices and lines, identification requests while it does not read.
// Every case ends with the program connected and responsive, its memory
// bounded, and the next well-formed line and user list shown; each runs with
// the window shown and with it hidden in the tray.
#include "hostile_server_case.h"
#include "protocol/stream_decoder.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

QString CallUpLine(const QString& nick) { return QStringLiteral("Uživatel ") + nick + QStringLiteral(" Na vás klepe"); }

}  // namespace

class HostileServerTest : public HostileCase {
  Q_OBJECT

 private slots:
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
    const QStringList before = UserListOf(*program_);
    const auto what_is_left = [this, before] {
      // A list without a single whole nick shows nothing, also when the
      // bound cut it short; nothing past the bound was kept.
      QCOMPARE(UserListOf(*program_), before);
    };
    EndsWell({.memory_bound = 256 * kMiB, .between = what_is_left});
  }

  void callUpBurst_data() { WindowRows(); }
  void callUpBurst() {
    constexpr int kNotices = 100000;
    // Each time the window is brought forward it is raised.
    EventCounter raises(program_->form1.get(), QEvent::ZOrderChange);
    auto next = std::make_shared<int>(0);
    server_->Stream([next] {
      QByteArray piece;
      for (; *next < kNotices && piece.size() < 64 * 1024; ++*next) piece += "CallUp:n" + QByteArray::number(*next);
      return piece;
    });
    const auto what_is_left = [this, &raises] {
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
      qInfo("%d of %d notices cut by the end of a read; %d raises", cut, kNotices, raises.Count());
      // Once per turn of the event loop, not once per notice: on X11 each
      // time costs the window manager several requests.
      QVERIFY(raises.Count() > 0);
      QVERIFY(raises.Count() < kNotices / 100);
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
      // Notified per turn of the event loop, not per line.
      QVERIFY(sounds_->count() < kLines / 100);
      QVERIFY(balloons_->count() < kLines / 100);
    };
    EndsWell({.memory_bound = 256 * kMiB, .between = what_is_left});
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
};

QTEST_MAIN(HostileServerTest)
#include "hostile_server_test.moc"
