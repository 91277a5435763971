// The program's start and end as a user meets them, on the desktop rig
// (tests/support/with-desktop.sh --sound, which this benchmark starts
// itself around itself) with openbox, tint2's tray and a sound server,
// against the real server:
// - the exit: from the close box (its key, Alt+F4, through the window
//   manager) to the end of the process, after a chat line has played its
//   sound;
// - a second start with the same settings while the first sits hidden in
//   the tray: from starting it to the first program's window shown and
//   active, the second start's own run, and the connections the server saw.
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench_rows.h"
#include "support/server_child.h"
#include "support/settings_folder.h"

namespace {

using kestrovia::bench::Goal;
using kestrovia::bench::GoalIf;
using kestrovia::bench::PrintRow;
using kestrovia::testing::ServerChild;

constexpr int kRuns = 10;
constexpr int kPatienceMs = 30000;

QString Output(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  process.waitForFinished(kPatienceMs);
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool Until(const std::function<bool()>& done, int poll_ms = 2) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > kPatienceMs) return false;
    QCoreApplication::processEvents();
    QThread::msleep(poll_ms);
  }
  return true;
}

qulonglong FirstId(const QString& text) {
  const QRegularExpressionMatch m = QRegularExpression("0x[0-9a-fA-F]+").match(text);
  return m.hasMatch() ? m.captured().toULongLong(nullptr, 16) : 0;
}

// The program's main window as the window manager manages it, and whether
// it is mapped now.
qulonglong MainWindow(qint64 pid) {
  const QString managed = Output("xprop", {"-root", "_NET_CLIENT_LIST"});
  for (const QString& id : Output("xdotool", {"search", "--pid", QString::number(pid), "--name", "^Kestrovia - "})
                               .split('\n', Qt::SkipEmptyParts))
    if (managed.contains(QString::asprintf("0x%llx", id.toULongLong()))) return id.toULongLong();
  return 0;
}

bool ShownAndActive(qulonglong window) {
  return window != 0 && FirstId(Output("xprop", {"-root", "_NET_ACTIVE_WINDOW"})) == window &&
         Output("xprop", {"-id", QString::number(window), "WM_STATE"}).contains("window state: Normal");
}

struct Stats {
  double median, max;
};
Stats Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}

// The server's log once what it has written by now has come in: the count
// of `what` in it.
int Count(const ServerChild& server, const QByteArray& what) {
  QThread::msleep(20);
  QCoreApplication::processEvents();
  return int(server.Log().count(what));
}

// What a user who starts the program has saved: this server, a sound and a
// balloon for each line, and whether it starts minimised.
void StoreSettings(const QString& config, quint16 port, bool start_minimized) {
  kestrovia::TOptions options = kestrovia::testing::ServerOptions("anna", port);
  options.PlaySound = true;
  options.ShowBubbles = true;
  options.StartMinimized = start_minimized;
  kestrovia::testing::StoreSettings(config, options);
}

std::unique_ptr<QProcess> StartProgram(const QString& config) {
  auto program = std::make_unique<QProcess>();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", config);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  program->setProcessEnvironment(environment);
  program->setStandardOutputFile(QProcess::nullDevice());
  program->setStandardErrorFile(QProcess::nullDevice());
  program->start(KESTROVIA_PROGRAM_EXE, {});
  program->waitForStarted(kPatienceMs);
  return program;
}

// A second user who says one line.
void SayALine(quint16 port) {
  QTcpSocket peer;
  peer.connectToHost("127.0.0.1", port);
  if (!peer.waitForConnected(kPatienceMs)) return;
  QByteArray got;
  Until([&] {
    peer.waitForReadyRead(5);
    got += peer.readAll();
    return got.contains("identification");
  });
  peer.write("|0$petr$identification|");
  peer.write("|255$petr$ahoj|");
  peer.waitForBytesWritten(kPatienceMs);
  QThread::msleep(300);  // the line arrives, its sound plays
}

void MeasureExit(ServerChild& server) {
  QTemporaryDir config;
  StoreSettings(config.path(), server.Port(), false);
  std::vector<double> exits;
  for (int run = 0; run < kRuns; ++run) {
    const int identified = Count(server, "as anna\n");
    auto program = StartProgram(config.path());
    Until([&] { return Count(server, "as anna\n") > identified; });
    qulonglong window = 0;
    Until([&] { return (window = MainWindow(program->processId())) != 0; }, 20);
    SayALine(server.Port());
    QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(window)});
    QElapsedTimer clock;
    clock.start();
    QProcess::execute("xdotool", {"key", "alt+F4"});
    program->waitForFinished(kPatienceMs);
    exits.push_back(clock.nsecsElapsed() / 1e6);
  }
  const Stats s = Of(exits);
  PrintRow("lifecycle", "exit: close box to the process's end, median of 10", s.median, "ms", "-", 0, "<= 200",
           GoalIf(s.median <= 200));
  PrintRow("lifecycle", "exit: close box to the process's end, slowest of 10", s.max, "ms", "-", 0, "<= 200",
           GoalIf(s.max <= 200));
}

void MeasureSecondStart(ServerChild& server) {
  QProcess tint2;
  tint2.start("tint2", {"-c", KESTROVIA_TINT2RC});
  QThread::msleep(1000);  // the tray comes up, the server has logged the runs before
  QTemporaryDir config;
  StoreSettings(config.path(), server.Port(), true);
  const int connections = Count(server, " connect #");
  auto first = StartProgram(config.path());
  Until([&] { return Count(server, "as anna\n") > 0; });
  QThread::msleep(500);  // settled in the tray
  std::vector<double> shown, ended;
  for (int run = 0; run < kRuns; ++run) {
    QElapsedTimer clock;
    clock.start();
    auto second = StartProgram(config.path());
    qulonglong window = 0;
    Until([&] {
      if (second->state() != QProcess::NotRunning) second->waitForFinished(0);
      if (second->state() == QProcess::NotRunning && ended.size() <= std::size_t(run))
        ended.push_back(clock.nsecsElapsed() / 1e6);
      window = MainWindow(first->processId());
      return ShownAndActive(window);
    });
    shown.push_back(clock.nsecsElapsed() / 1e6);
    second->waitForFinished(kPatienceMs);
    if (ended.size() <= std::size_t(run)) ended.push_back(clock.nsecsElapsed() / 1e6);
    QProcess::execute("xdotool", {"windowminimize", "--sync", QString::number(window)});
    Until([&] { return MainWindow(first->processId()) == 0; }, 20);  // hidden into the tray
  }
  const int seen = Count(server, " connect #") - connections;
  first->terminate();
  first->waitForFinished(kPatienceMs);
  tint2.terminate();
  tint2.waitForFinished(kPatienceMs);
  const Stats s = Of(shown), e = Of(ended);
  PrintRow("lifecycle", "second start: to the first window shown and active, median of 10", s.median, "ms", "-", 0,
           "<= 500", GoalIf(s.median <= 500));
  PrintRow("lifecycle", "second start: to the first window shown and active, slowest of 10", s.max, "ms", "-", 0,
           "<= 500", GoalIf(s.max <= 500));
  PrintRow("lifecycle", "second start: its own run, median of 10", e.median, "ms", "-", 0, "", Goal::kNone);
  PrintRow("lifecycle", "second start: connections on the server after 10", seen, "", "-", 0, "1", GoalIf(seen == 1));
}

}  // namespace

int main(int argc, char** argv) {
  // Inside a private desktop of its own.
  if (qEnvironmentVariableIsEmpty("KESTROVIA_RIG_DIR")) {
    QCoreApplication application(argc, argv);
    QProcess rig;
    rig.setProcessChannelMode(QProcess::ForwardedChannels);
    rig.start(KESTROVIA_DESKTOP_RIG, {"--sound", "--", QCoreApplication::applicationFilePath()});
    rig.waitForFinished(-1);
    return rig.exitCode() == 77 ? 0 : rig.exitCode();
  }
  QCoreApplication application(argc, argv);
  ServerChild server;
  if (!server.Start()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  MeasureExit(server);
  MeasureSecondStart(server);
  return 0;
}
