// A flood: a loopback server sends 200,000 chat frames as fast as it can.
// Measured per receiver, each in its own process: how many lines arrive,
// lines per second from connect to the last line, and the worst lateness of
// a 10 ms timer meanwhile (how long the event loop stalled). Receivers: a
// bare QTcpSocket readAll() loop (the ceiling), a bare QPlainTextEdit fed
// one edit block and one scroll per read (the widget's best), and the
// program's own path, both as the real main window and as its parts alone
// (QtTcpClient, ChatConnection and the log view).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "Umain.h"
#include "bench_child.h"
#include "bench_rows.h"
#include "connection/chat_connection.h"
#include "log/compact_log_view.h"
#include "protocol/codec.h"
#include "protocol/stream_decoder.h"
#include "qt_tcp_client.h"
#include "qt_text.h"
#include "settings/settings_store.h"

namespace {

using kestrovia::Bytes;
using kestrovia::BytesView;
using kestrovia::bench::Goal;
using kestrovia::bench::GoalIf;
using kestrovia::bench::PrintRow;

constexpr int kFrames = 200'000;
// Bounds each blocking wait of the server thread and the receiving loop as a whole, because main
// waits for its child without any limit.
constexpr int kDeadlineMs = 300'000;

// The whole stream is built ahead, so that making frames costs the sender nothing during the run.
// It depends on i alone, so RunVariant can build it again and get the size that the server sends.
QByteArray MakeStream() {
  static constexpr const char* kNicks[] = {"anna", "petr", "Zdenek", "jana_k", "Lukas77"};
  QByteArray stream;
  Bytes text;
  for (int i = 0; i < kFrames; ++i) {
    text.assign("zprava ");
    text += std::to_string(i);
    // The loop below pads the text to at least 30 + i % 40 bytes. Frame 0 starts with the 9 bytes
    // of "zprava 0 " and takes six "bla " to reach 33; frame 39 starts with 10 and takes fifteen
    // to reach 70.
    text += ' ';
    while (text.size() < 30 + static_cast<std::size_t>(i % 40)) text += "bla ";
    // The product wraps as unsigned and its low 24 bits become the colour, so neighbouring frames
    // differ: i = 1 gives 0x9E3779B1 and so 0x3779B1.
    const Bytes frame =
        kestrovia::BuildChatFrame(static_cast<std::int32_t>(i * 2654435761u & 0xFFFFFF), kNicks[i % 5], text);
    stream.append(frame.data(), static_cast<qsizetype>(frame.size()));
  }
  return stream;
}

// Sends the stream to the first client as fast as the socket takes it, and
// keeps the connection open until the client goes.
class FloodServer : public QThread {
 public:
  explicit FloodServer(QByteArray stream) : stream_(std::move(stream)) {}
  // Blocks until run() has listened and stored the port; the semaphore also orders that write
  // before this read. run() releases it once, so a second call would never return.
  quint16 WaitForPort() {
    ready_.acquire();
    return port_;
  }

 protected:
  void run() override {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    port_ = server.serverPort();
    ready_.release();
    if (!server.waitForNewConnection(kDeadlineMs)) return;
    QTcpSocket* socket = server.nextPendingConnection();
    // write() may leave the bytes queued in the socket. This thread runs no event loop, so the
    // waitForBytesWritten() calls below are what moves them on to the system.
    socket->write(stream_);
    while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(kDeadlineMs)) {
    }
    // A client that left during the sending has already ended the connection, and there is nothing
    // to wait for. Otherwise run() stays here until Measure closes the receiver.
    if (socket->state() == QAbstractSocket::ConnectedState) socket->waitForDisconnected(kDeadlineMs);
  }

 private:
  QByteArray stream_;
  QSemaphore ready_;
  quint16 port_ = 0;
};

// The worst lateness of a 10 ms timer: the longest the event loop was busy.
class StallProbe {
 public:
  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      // The gap since the previous tick less the 10 ms it should take: ticks at 20 ms and 85 ms
      // give 55 ms. The gap is taken from the actual last tick, so one late tick is not counted
      // again in the next.
      worst_ = std::max(worst_, now - last_ - 10'000'000);
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  double WorstMs() const { return static_cast<double>(worst_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
};

// What the connection needs of the main window, over the log view alone.
class LogOnlyWindow : public kestrovia::IChatWindow {
 public:
  explicit LogOnlyWindow(kestrovia::IChatLogView& log) : log_(log) {}
  void AddLogLine(BytesView text, std::int32_t color) override {
    log_.AppendLine(kestrovia::ToQString(text), kestrovia::FromColorRef(color));
  }
  void ClearUserList() override {}
  void ReplaceUserList(std::vector<Bytes>) override {}
  Bytes InputLine() const override { return {}; }
  void ClearInputLine() override {}
  void NotifyChatLine(BytesView, BytesView) override {}
  void AttractAttention() override {}

 private:
  kestrovia::IChatLogView& log_;
};

class IdleTimer : public kestrovia::IIdleTimer {
 public:
  explicit IdleTimer(std::function<void()> fired) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, std::move(fired));
  }
  void Restart(int milliseconds) override { timer_.start(milliseconds); }
  void Stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

// Stored settings that point the main window at the flood server, so that
// its creation connects as at any start.
class StoredServer : public kestrovia::ISettingsStore {
 public:
  StoredServer(quint16 port, bool history) : port_(port), history_(history) {}
  kestrovia::SettingsLoad LoadSettings(kestrovia::IWindowPlacement&, kestrovia::TOptions& options) override {
    options.Nick = "bench";
    options.Address = "127.0.0.1";
    options.Port = port_;
    options.SaveHistory = history_;
    return {true, std::nullopt, true};
  }
  void SaveSettings(const kestrovia::IWindowPlacement&, const kestrovia::TOptions&) override {}

 private:
  quint16 port_;
  bool history_;
};

struct Outcome {
  qint64 lines = 0;
  double seconds = 0;
  double worst_stall_ms = 0;
};

// Runs the event loop from connect until `done` says so (checked after
// every event-loop turn) or the deadline passes.
Outcome Measure(const std::function<void(quint16 port)>& connect, const std::function<qint64()>& lines,
                const std::function<bool()>& done, const std::function<void()>& close) {
  // The stream is made and the port open before the clock starts, so neither counts as receiving
  // time.
  FloodServer server(MakeStream());
  server.start();
  const quint16 port = server.WaitForPort();
  StallProbe probe;
  QElapsedTimer clock;
  clock.start();
  // The probe's ticks also wake the loop below, which otherwise sleeps until an event comes, so
  // `done` and the deadline are checked even when no data arrives.
  probe.Start();
  connect(port);
  while (!done() && clock.elapsed() < kDeadlineMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // Braces evaluate in order, and all three values are read before close(), which may destroy what
  // lines() looks at (the form, in the program variants).
  Outcome outcome{lines(), static_cast<double>(clock.nsecsElapsed()) / 1e9, probe.WorstMs()};
  // Must come before server.wait(): the server thread holds the connection until the client goes,
  // and would otherwise sit there up to the deadline. The thread has to end before `server` is
  // destroyed at the return.
  close();
  server.wait();
  return outcome;
}

// Runs in the child process. Each branch hands Measure four functions: start the connection, count
// the lines, say when all have come, and drop the connection.
int RunVariant(const QString& variant) {
  // QApplication keeps references to argc and argv, so they are locals that outlive it, and the
  // name is a writable array.
  int argc = 1;
  char name[] = "flood_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QWidget window;
  window.resize(444, 342);
  Outcome outcome;
  const qint64 stream_size = MakeStream().size();

  if (variant == QLatin1String("readall")) {
    QTcpSocket socket;
    // This receiver parses nothing: it counts bytes, and reports kFrames lines when the total
    // equals the stream's size, otherwise 0.
    qint64 received = 0;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll().size(); });
    outcome = Measure([&](quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); },
                      [&] { return received == stream_size ? kFrames : 0; }, [&] { return received >= stream_size; },
                      [&] { socket.abort(); });
  } else if (variant == QLatin1String("bare")) {
    QPlainTextEdit edit(&window);
    edit.setReadOnly(true);
    edit.setUndoRedoEnabled(false);
    edit.setGeometry(4, 4, 321, 306);
    window.show();
    QTcpSocket socket;
    kestrovia::StreamDecoder decoder;
    QTextCursor cursor(edit.document());
    QTextCharFormat format;
    qint64 lines = 0;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
      const QByteArray data = socket.readAll();
      // One edit block per read lets the document update its layout once for all the lines of that
      // read instead of once per insertion.
      cursor.beginEditBlock();
      decoder.Feed(BytesView(data.constData(), static_cast<std::size_t>(data.size())), [&](BytesView message) {
        const auto frame = kestrovia::ParseChatFrame(message);
        if (!frame) return;
        Bytes line(1, '<');
        line += frame->nick;
        line += "> ";
        line += frame->text;
        format.setForeground(kestrovia::FromColorRef(frame->color));
        cursor.movePosition(QTextCursor::End);
        // An empty document already has one block, which the first line uses; each later line
        // opens a new one, so no blank line stands at the top.
        if (lines++ > 0) cursor.insertBlock();
        cursor.insertText(kestrovia::ToQString(line), format);
      });
      cursor.endEditBlock();
      edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    });
    outcome = Measure([&](quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }, [&] { return lines; },
                      [&] { return lines >= kFrames; }, [&] { socket.abort(); });
  } else if (variant == QLatin1String("pipeline")) {
    kestrovia::CompactLogView log(&window);
    log.setGeometry(4, 4, 321, 306);
    window.show();
    LogOnlyWindow chat_window(log);
    kestrovia::QtTcpClient client;
    // The connection needs the idle timer, and the timer's callback needs the connection. The
    // empty pointer, captured by reference, breaks the circle; it is filled before the event loop
    // runs and could fire the timer.
    std::unique_ptr<kestrovia::ChatConnection> connection;
    IdleTimer idle([&] { connection->OnIdleTimeout(); });
    connection = std::make_unique<kestrovia::ChatConnection>(client, chat_window, idle);
    client.SetEvents(connection.get());
    kestrovia::TOptions options;
    options.Nick = "bench";
    options.Address = "127.0.0.1";
    connection->SetOptions(&options);
    outcome = Measure(
        [&](quint16 port) {
          // The port is known only once the server listens, so it is set in the options object
          // given above, just before connecting.
          options.Port = port;
          connection->ConnectAtStart();
        },
        [&] { return log.LineCount(); }, [&] { return log.LineCount() >= kFrames; }, [&] { client.SetActive(false); });
  } else if (variant == QLatin1String("program") || variant == QLatin1String("program-history")) {
    // With the history, into a data folder of the run's own.
    const bool history = variant == QLatin1String("program-history");
    QTemporaryDir data;
    // Set before the form is built, so that the folder is in force from its start. `data` is
    // declared before `form`, so it is removed after the form is gone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    std::unique_ptr<kestrovia::TForm1> form;
    outcome = Measure(
        [&](quint16 port) {
          // The form is made inside the connect step, so building and showing the main window
          // count in the time and in the stall.
          form = std::make_unique<kestrovia::TForm1>(std::make_unique<StoredServer>(port, history),
                                                     std::make_unique<kestrovia::QtTcpClient>());
          form->show();
        },
        [&] { return form->ChatLog().LineCount(); }, [&] { return form->ChatLog().LineCount() >= kFrames; },
        [&] { form.reset(); });
  } else {
    return 3;
  }
  // RunInChild splits this at spaces and "=", and main looks the values up by these keys, so the
  // names must match on both sides.
  std::printf("RESULT lines=%lld seconds=%.4f lines_per_s=%.1f worst_stall_ms=%.2f\n",
              static_cast<long long>(outcome.lines), outcome.seconds,
              static_cast<double>(outcome.lines) / outcome.seconds, outcome.worst_stall_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && QLatin1String(argv[1]) == QLatin1String("--variant"))
    return RunVariant(QString::fromLocal8Bit(argv[2]));

  QCoreApplication app(argc, argv);
  const auto run = [](const char* variant) {
    return kestrovia::bench::RunInChild({QStringLiteral("--variant"), QString::fromLatin1(variant)});
  };
  const auto readall = run("readall");
  const auto bare = run("bare");
  if (readall.isEmpty() || bare.isEmpty()) return 1;
  const char* group = "flood, 200k frames";
  PrintRow(group, "bare QTcpSocket readAll(): lines/s", readall["lines_per_s"], "lines/s", "-", 0, "", Goal::kNone);
  PrintRow(group, "bare QPlainTextEdit, block per read: lines/s", bare["lines_per_s"], "lines/s", "readAll() reader",
           readall["lines_per_s"], "", Goal::kNone);

  int status = 0;
  for (const auto& [variant, who] :
       {std::pair{"program", "main window"}, std::pair{"pipeline", "client+connection+CompactLogView"}}) {
    const auto ours = run(variant);
    if (ours.isEmpty()) {
      std::printf("%s: failed\n", who);
      // A failed variant is remembered in the exit code but does not stop the next one; a missed
      // goal shows in its row and leaves the code alone.
      status = 1;
      continue;
    }
    const std::string name = who;
    PrintRow(group, name + ": lines/s", ours["lines_per_s"], "lines/s", "readAll() reader", readall["lines_per_s"], "",
             Goal::kNone);
    PrintRow(group, name + ": lines/s vs bare widget", ours["lines_per_s"], "lines/s", "bare QPlainTextEdit",
             bare["lines_per_s"], ">= 2x bare widget", GoalIf(ours["lines_per_s"] >= 2 * bare["lines_per_s"]));
    PrintRow(group, name + ": lines arrived", ours["lines"], "lines", "lines sent", kFrames, "all",
             GoalIf(ours["lines"] == kFrames));
    // The child prints two decimals, so a stall of 49.996 ms arrives here as 50 and misses the
    // goal.
    PrintRow(group, name + ": worst stall", ours["worst_stall_ms"], "ms", "bare QPlainTextEdit stall",
             bare["worst_stall_ms"], "< 50 ms", GoalIf(ours["worst_stall_ms"] < 50));
  }
  // The history costs the flood nothing the window notices. One run is at
  // the mercy of whatever else the machine does: the two take turns, and
  // each figure is the median of its runs.
  constexpr int kHistoryRuns = 7;
  std::vector<double> off_rate, on_rate, off_stall, on_stall;
  double fewest_lines = kFrames;
  for (int turn = 0; turn < kHistoryRuns; ++turn) {
    // Each goes first every other time.
    const auto first = run(turn % 2 ? "program-history" : "program");
    const auto second = run(turn % 2 ? "program" : "program-history");
    const auto& without = turn % 2 ? second : first;
    const auto& with = turn % 2 ? first : second;
    if (without.isEmpty() || with.isEmpty()) return 1;
    off_rate.push_back(without["lines_per_s"]);
    on_rate.push_back(with["lines_per_s"]);
    off_stall.push_back(without["worst_stall_ms"]);
    on_stall.push_back(with["worst_stall_ms"]);
    fewest_lines = std::min(fewest_lines, with["lines"]);
  }
  // Sorts its own copy, so the callers' lists keep their order. The middle of 7 is index 3; an
  // even count would give the upper of the two middle values.
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const char* history_group = "flood, 200k frames, history on, median of 7 runs each";
  // With 105,000 lines/s without the history, 100,000 with it meets the goal, as 110,000 >=
  // 105,000.
  PrintRow(history_group, "main window: lines/s", median(on_rate), "lines/s", "history off", median(off_rate),
           ">= 1/1.1 of off", GoalIf(median(on_rate) * 1.1 >= median(off_rate)));
  PrintRow(history_group, "main window: worst stall", median(on_stall), "ms", "history off", median(off_stall),
           "<= 1.1x of off", GoalIf(median(on_stall) <= 1.1 * median(off_stall)));
  PrintRow(history_group, "main window: lines arrived, fewest of the runs", fewest_lines, "lines", "lines sent",
           kFrames, "all", GoalIf(fewest_lines == kFrames));
  return status;
}
