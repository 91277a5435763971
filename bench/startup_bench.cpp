// Start-up: from starting the process to the main window shown and the
// event loop idle (the first time it is about to wait with the window
// exposed), and the resident memory then, for the program's first start
// (the objects its entry makes, settings in an empty home) next to a
// minimal Qt program that shows the same widgets. Offscreen and on a real
// X server (Xvfb, started here on a free display); each run is a new process,
// and the two starts compared take turns. Then a start with stored settings
// and a full (50 MB) history of the server next to the same start with
// nothing stored yet (the folder emptied before each of its runs).
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStringListModel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Umain.h"
#include "Uoptions.h"
#include "bench_rows.h"
#include "history/history_file.h"
#include "history/session_history.h"
#include "history_bench.h"
#include "log/chat_log_view.h"
#include "qt_tcp_client.h"
#include "qt_translation.h"
#include "settings/open_user_settings_store.h"

namespace {

using kestrovia::bench::Goal;
using kestrovia::bench::GoalIf;
using kestrovia::bench::PrintRow;

constexpr int kRuns = 21;

qint64 MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The widgets of the main window, plainly, as any Qt program would make them.
std::unique_ptr<QWidget> MinimalWindow() {
  auto window = std::make_unique<QMainWindow>();
  window->setWindowTitle(QStringLiteral("Kestrovia"));
  window->setGeometry(424, 184, 444, 342);
  QMenu* menu = window->menuBar()->addMenu(QStringLiteral("Menu"));
  menu->addAction(QStringLiteral("Připojit"));
  menu->addAction(QStringLiteral("Odpojit"));
  menu->addSeparator();
  menu->addAction(QStringLiteral("Konec"));
  window->menuBar()->addAction(QStringLiteral("Nastavení!"));
  window->menuBar()->addAction(QStringLiteral("About!"));
  auto* central = new QWidget;
  auto* log = new QPlainTextEdit(central);
  log->setReadOnly(true);
  log->setGeometry(4, 4, 321, 306);
  auto* list = new QListView(central);
  list->setModel(new QStringListModel(list));
  list->setGeometry(332, 4, 107, 306);
  (new QLineEdit(central))->setGeometry(4, 316, 381, 21);
  (new QPushButton(QStringLiteral("Odeslat"), central))->setGeometry(392, 316, 47, 21);
  window->setCentralWidget(central);
  return window;
}

int RunChild(const QString& variant) {
  int argc = 1;
  char name[] = "startup_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  std::unique_ptr<QWidget> window;
  // The program's objects, made as its entry makes them.
  QTranslator qt_czech;
  std::unique_ptr<kestrovia::TForm1> form1;
  std::unique_ptr<kestrovia::TForm2> form2;
  if (variant == QLatin1String("minimal")) {
    window = MinimalWindow();
    window->show();
  } else {
    QApplication::setQuitOnLastWindowClosed(false);
    if (kestrovia::LoadQtCzechTranslation(qt_czech)) QApplication::installTranslator(&qt_czech);
    const QByteArray executable = QFile::encodeName(QCoreApplication::applicationFilePath());
    form1 = std::make_unique<kestrovia::TForm1>(kestrovia::OpenUserSettingsStore(executable.toStdString()),
                                                std::make_unique<kestrovia::QtTcpClient>());
    form2 = std::make_unique<kestrovia::TForm2>(*form1);
    form1->SetSettingsDialog(form2.get());
    if (form1->ShowMainForm()) form1->show();
  }
  QWidget* shown = window ? window.get() : form1.get();
  bool reported = false;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] {
    if (reported || !shown->windowHandle() || !shown->windowHandle()->isExposed()) return;
    reported = true;
    std::printf("RESULT idle_at_ns=%lld rss_mb=%.2f log_lines=%lld\n", static_cast<long long>(MonotonicNs()),
                kestrovia::bench::CurrentRssBytes() / 1e6,
                static_cast<long long>(form1 ? form1->ChatLog().LineCount() : 0));
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  const int status = app.exec();
  form1.reset();  // before the dialog that refers to it
  return status;
}

struct Figures {
  double ms = 0;          // median over the runs
  double rss_mb = 0;      // median
  qint64 log_lines = -1;  // fewest the log showed at idle in any run
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Run {
  double ms = 0;
  double rss_mb = 0;
  qint64 log_lines = 0;
};

std::optional<Run> RunOnce(const QString& variant, const QProcessEnvironment& env) {
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const qint64 started = MonotonicNs();
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--variant"), variant});
  if (!child.waitForFinished(60'000) || child.exitCode() != 0) return std::nullopt;
  const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
  const qsizetype at = out.indexOf(QLatin1String("RESULT "));
  if (at < 0) return std::nullopt;
  const QStringList pairs = out.mid(at + 7).trimmed().split(u' ');
  return Run{static_cast<double>(pairs.value(0).section(u'=', 1).toLongLong() - started) / 1e6,
             pairs.value(1).section(u'=', 1).toDouble(), pairs.value(2).section(u'=', 1).toLongLong()};
}

struct Start {
  QString variant;
  QProcessEnvironment env;
  QString emptied_before_each_run = {};  // a folder the run must find empty
};

// Both starts, a run of each in turn, so that whatever else the machine
// does in the meantime weighs on both alike.
std::optional<std::pair<Figures, Figures>> MeasureSideBySide(const Start& first, const Start& second) {
  std::vector<double> times[2];
  std::vector<double> rss[2];
  qint64 fewest_lines[2] = {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()};
  for (int run = 0; run < kRuns; ++run) {
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (run + turn) % 2;  // each goes first every other time
      const Start& start = which == 0 ? first : second;
      if (!start.emptied_before_each_run.isEmpty()) QDir(start.emptied_before_each_run).removeRecursively();
      const auto figures = RunOnce(start.variant, start.env);
      if (!figures) return std::nullopt;
      times[which].push_back(figures->ms);
      rss[which].push_back(figures->rss_mb);
      fewest_lines[which] = std::min(fewest_lines[which], figures->log_lines);
    }
  }
  return std::pair{Figures{Median(times[0]), Median(rss[0]), fewest_lines[0]},
                   Figures{Median(times[1]), Median(rss[1]), fewest_lines[1]}};
}

QByteArray Dword(std::int32_t value) {
  return "dword:" + QByteArray::number(static_cast<std::uint32_t>(value), 16).rightJustified(8, '0');
}

// Settings as a run before left them: connecting to 127.0.0.1 at `port`,
// with the history on (no key for it, as before the switch existed).
bool WriteStoredSettings(const QString& config, quint16 port) {
  const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\";
  QByteArray file = "REGEDIT4\r\n\r\n";
  file += key + "Form]\r\n\"Top\"=" + Dword(184) + "\r\n\"Left\"=" + Dword(424) + "\r\n\"Height\"=" + Dword(396) +
          "\r\n\"Width\"=" + Dword(452) + "\r\n\"Maximized\"=" + Dword(0) + "\r\n\r\n";
  file += key + "NICK]\r\n\"Text\"=\"eva\"\r\n\r\n";
  file += key + "Addres]\r\n\"Text\"=\"127.0.0.1\"\r\n\r\n";
  file += key + "port]\r\n\"number\"=" + Dword(port) + "\r\n\r\n";
  for (const char* name : {"StartUp", "StartMinimalize", "PlaySound", "WriteTime", "Bouble"})
    file += key + name + "]\r\n\"Bool\"=" + Dword(0) + "\r\n\r\n";
  QDir().mkpath(config + QStringLiteral("/Trimbalex"));
  QFile out(config + QStringLiteral("/Trimbalex/Chat.reg"));
  return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

// An X server of our own on the first free display; stopped by its PID.
class Xvfb {
 public:
  bool Start() {
    for (int display = 70; display < 120; ++display) {
      if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display))) continue;
      server_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
      if (!server_.waitForStarted(5000)) return false;
      const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
      for (int wait = 0; wait < 100 && server_.state() == QProcess::Running; ++wait) {
        if (QFile::exists(socket)) {
          display_ = QStringLiteral(":%1").arg(display);
          return true;
        }
        QThread::msleep(50);
      }
      server_.kill();
      server_.waitForFinished();
    }
    return false;
  }
  QString Display() const { return display_; }
  ~Xvfb() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
  }

 private:
  QProcess server_;
  QString display_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && QLatin1String(argv[1]) == QLatin1String("--variant"))
    return RunChild(QString::fromLocal8Bit(argv[2]));

  QCoreApplication app(argc, argv);
  // Settings of a first start, in a home of their own.
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());

  int status = 0;
  const auto compare = [&](const QString& platform, QProcessEnvironment platform_env) {
    const auto measured =
        MeasureSideBySide({QStringLiteral("minimal"), platform_env}, {QStringLiteral("program"), platform_env});
    if (!measured) {
      std::printf("start-up on %s failed\n", qPrintable(platform));
      status = 1;
      return;
    }
    const auto& [minimal, program] = *measured;
    const std::string group = "start-up, " + platform.toStdString();
    PrintRow(group, "program: start to shown and idle", program.ms, "ms", "minimal Qt program", minimal.ms,
             "<= 1.3x of minimal", GoalIf(program.ms <= 1.3 * minimal.ms));
    PrintRow(group, "program: idle RSS", program.rss_mb, "MB", "minimal Qt program", minimal.rss_mb,
             "<= 1.3x of minimal", GoalIf(program.rss_mb <= 1.3 * minimal.rss_mb));
  };

  QProcessEnvironment offscreen = env;
  offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  compare(QStringLiteral("offscreen"), offscreen);

  {
    // A server that takes the connection and says nothing.
    QTcpServer server;
    QTemporaryDir stored_home;
    const QString config = stored_home.filePath(QStringLiteral("config"));
    const QString full_data = stored_home.filePath(QStringLiteral("full"));
    const QString history = full_data + QStringLiteral("/Kestrovia/history");
    QProcessEnvironment stored = offscreen;
    stored.insert(QStringLiteral("HOME"), stored_home.path());
    stored.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    stored.insert(QStringLiteral("XDG_RUNTIME_DIR"), stored_home.path());
    stored.insert(QStringLiteral("XDG_DATA_HOME"), stored_home.filePath(QStringLiteral("empty")));
    QProcessEnvironment full = stored;
    full.insert(QStringLiteral("XDG_DATA_HOME"), full_data);
    if (!server.listen(QHostAddress::LocalHost, 0) || !WriteStoredSettings(config, server.serverPort()) ||
        !QDir().mkpath(history) ||
        !kestrovia::bench::WriteFullHistory(
            history + QLatin1Char('/') + kestrovia::HistoryFileName(QStringLiteral("127.0.0.1"), server.serverPort()),
            kestrovia::kDefaultHistoryBytes - 1024 * 1024)) {
      std::printf("the stored start could not be prepared\n");
      status = 1;
    } else {
      const auto measured =
          MeasureSideBySide({QStringLiteral("program"), stored, stored.value(QStringLiteral("XDG_DATA_HOME"))},
                            {QStringLiteral("program"), full});
      if (!measured) {
        std::printf("the stored start failed\n");
        status = 1;
      } else {
        const auto& [without, with] = *measured;
        // Else the two starts compared would be the same start.
        if (with.log_lines <= kestrovia::kPreviousSessionLines ||
            without.log_lines >= kestrovia::kPreviousSessionLines) {
          std::printf("the start with history showed %lld lines, the one without %lld\n",
                      static_cast<long long>(with.log_lines), static_cast<long long>(without.log_lines));
          status = 1;
        }
        const std::string group = "start-up with stored settings, offscreen";
        PrintRow(group, "50 MB history: start to shown and idle", with.ms, "ms", "no history", without.ms,
                 "<= 1.1x of no history", GoalIf(with.ms <= 1.1 * without.ms));
        PrintRow(group, "50 MB history: idle RSS", with.rss_mb, "MB", "no history", without.rss_mb, "", Goal::kNone);
      }
    }
  }

  Xvfb xvfb;
  if (xvfb.Start()) {
    QProcessEnvironment x11 = env;
    x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    x11.insert(QStringLiteral("DISPLAY"), xvfb.Display());
    compare(QStringLiteral("Xvfb"), x11);
  } else {
    std::printf("no Xvfb: the start-up on an X server was not measured\n");
    status = 1;
  }
  return status;
}
