#pragma once
// One case of the real program against a hostile server: before it, the
// program starts with stored settings for the server, shown or hidden in the
// tray, with balloons and the sound on, and connects; after the flood,
// EndsWell checks that it is connected and responsive, shows the next
// well-formed line and user list, notified as a burst of lines should be,
// and grew by no more than a bound. Test classes derive from it and add the
// floods.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <functional>

#include "hostile_server.h"
#include "qt_text.h"
#include "support/event_counter.h"
#include "support/modal_boxes.h"
#include "support/process_memory.h"
#include "support/program.h"
#include "tray/tray_presence.h"

namespace kestrovia::testing {

inline constexpr qint64 kMiB = 1 << 20;
// A deadline for a flood to pass, generous for sanitizer builds on a loaded
// machine; nothing waits this long when things work.
inline constexpr int kFloodDeadlineMs = 240000;

inline const QString kMarkerLine = QStringLiteral("<server> still here");
inline const QByteArray kMarkerFrame = "|255$server$still here|";
inline const QStringList kGoodUsers{"anna", "petr"};
inline const QByteArray kGoodUserList =
    "\xF0"
    "anna\x80"
    "petr\x80\xF0";

class HostileCase : public QObject {
  Q_OBJECT

 protected:
  std::unique_ptr<ModalBoxes> boxes_;
  std::unique_ptr<HostileServer> server_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<Pulse> pulse_;
  std::unique_ptr<QSignalSpy> balloons_;
  std::unique_ptr<QSignalSpy> sounds_;
  bool hidden_ = false;
  bool peak_reset_ = false;
  qint64 resident_before_ = 0;
  int ticks_before_ = 0;
  QElapsedTimer clock_;
  static inline QtMessageHandler previous_handler_ = nullptr;

  TrayIcon& Tray() const { return program_->form1->Tray().CoolTrayIcon1(); }

  static void WindowRows() {
    QTest::addColumn<bool>("hidden");
    QTest::newRow("window shown") << false;
    QTest::newRow("window hidden") << true;
  }

  // How a case ends, once the server has sent it all: the next well-formed
  // line shows (after `prefix`), then `between` checks what the flood left,
  // then a well-formed user list replaces the list. The program is still
  // connected and responsive and grew by less than `memory_bound` at its
  // peak.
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
    // Every chat line plays the sound; one that came unseen switches the tray
    // image and shows a balloon. A burst is notified once per turn of the
    // event loop, so the last balloon is the newest line's.
    TrayIcon& tray = Tray();
    QCOMPARE(tray.MainWindowShowing(), !hidden_ || calls_up);
    QTRY_VERIFY(!sounds_->isEmpty());
    if (hidden_ && !calls_up) {
      QCOMPARE(tray.IconIndex(), 2);
      QTRY_VERIFY(!balloons_->isEmpty() && balloons_->last().at(1).toString() == kMarkerLine);
    } else {
      QCOMPARE(tray.IconIndex(), 1);
      if (!hidden_) QCOMPARE(balloons_->count(), 0);
    }

    const qint64 peak = std::max(pulse_->SampledPeak(), peak_reset_ ? ProcStatusBytes("VmHWM") : 0);
    const qint64 growth = peak - resident_before_;
    const qint64 after = ResidentBytes() - resident_before_;
    qInfo(
        "figures: %lld bytes sent, %.2f s to the next line, %d ticks during, longest gap %lld ms, "
        "peak resident +%.1f MiB, after +%.1f MiB, %lld balloons, %lld sounds",
        server_->SentBytes(), seconds, ticks_during, longest_gap, static_cast<double>(growth) / kMiB,
        static_cast<double>(after) / kMiB, static_cast<long long>(balloons_->count()),
        static_cast<long long>(sounds_->count()));
    QVERIFY2(growth < memory_bound, qPrintable(QStringLiteral("grew by %1 MiB").arg(growth / kMiB)));
  }

 private slots:
  void initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    // The offscreen platform warns at every raise(); a burst of call-ups
    // would drown every other message of the run.
    previous_handler_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& at, const QString& text) {
      if (text != QLatin1String("This plugin does not support raise()")) previous_handler_(type, at, text);
    });
  }

  // Before each case: the program started with stored settings for the
  // hostile server and connected to it; memory and the pulse are measured
  // from here.
  void init() {
    QFETCH(bool, hidden);
    hidden_ = hidden;
    boxes_ = std::make_unique<ModalBoxes>();
    server_ = std::make_unique<HostileServer>();
    QVERIFY(server_->Listening());
    auto settings = StoredSettings("127.0.0.1", server_->Port());
    settings->stored->StartMinimized = hidden;
    settings->stored->ShowBubbles = true;
    settings->stored->PlaySound = true;
    settings->stored->SoundFile = "click.wav";  // beside the program
    program_ = std::make_unique<Program>(settings);
    program_->form1->ShowAtStart();
    if (!hidden) QVERIFY(QTest::qWaitForWindowExposed(program_->form1.get()));
    balloons_ = std::make_unique<QSignalSpy>(&Tray(), &TrayIcon::BalloonHintShow);
    sounds_ = std::make_unique<QSignalSpy>(&program_->form1->Tray().MediaPlayer1(), &SoundPlayer::Opened);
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
    sounds_.reset();
    balloons_.reset();
    pulse_.reset();
    program_.reset();
    server_.reset();
    boxes_.reset();
  }
};

}  // namespace kestrovia::testing
