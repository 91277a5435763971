// The chat log under a log that is never trimmed: 1,000,000 lines of 60
// bytes, each in its own colour, appended the way the main window appends
// (Windows-1250 bytes and a COLORREF through ToQString / FromColorRef),
// into a shown window with events processed every 100 lines. Measured for
// the main window's AddLogLine, for each of our two log views on their own
// and for a bare QPlainTextEdit in its best setup (undo off, one edit block
// and one scroll per 100 lines), each in a process of its own so that their
// memory peaks do not mix.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "Umain.h"
#include "bench_child.h"
#include "bench_rows.h"
#include "log/compact_log_view.h"
#include "log/plain_text_chat_log.h"
#include "qt_tcp_client.h"
#include "qt_text.h"
#include "settings/settings_store.h"

namespace {

using kestrovia::Bytes;
using kestrovia::BytesView;
using kestrovia::bench::Goal;
using kestrovia::bench::GoalIf;
using kestrovia::bench::PrintRow;

constexpr int kLines = 1'000'000;
constexpr int kBatch = 100;
constexpr int kEdge = 1000;  // lines timed at the start and at the end
constexpr int kLineBytes = 60;

// A 60-byte chat line as the connection hands it over, in Windows-1250:
// time, nick, text.
class LineMaker {
 public:
  LineMaker() {
    for (const char* nick : {"anna", "petr", "Zdeněk", "jana_k", "Lukáš77"})
      nicks_.push_back(kestrovia::ToBytes(QString::fromUtf8(nick)));
    words_ = kestrovia::ToBytes(QStringLiteral("ahoj jak se máš dneska je hezky venku, půjdeme ven? "));
  }
  const Bytes& Make(int i) {
    char head[32];
    const int n = std::snprintf(head, sizeof head, "[%02d:%02d:%02d] <", (i / 3600) % 24, (i / 60) % 60, i % 60);
    line_.assign(head, static_cast<std::size_t>(n));
    line_ += nicks_[static_cast<std::size_t>(i) % nicks_.size()];
    line_ += "> ";
    for (std::size_t k = static_cast<std::size_t>(i) % words_.size(); line_.size() < kLineBytes;
         k = (k + 1) % words_.size())
      line_ += words_[k];
    return line_;
  }

 private:
  std::vector<Bytes> nicks_;
  Bytes words_;
  Bytes line_;
};

struct Timings {
  double first_us = 0;  // per line, first kEdge lines
  double last_us = 0;   // per line, last kEdge lines
  double all_us = 0;    // per line, all lines
};

// Runs the appends with events processed every kBatch lines; `batch` adds
// lines [from, to).
Timings Run(const std::function<void(int from, int to)>& batch) {
  Timings t;
  QElapsedTimer all;
  all.start();
  QElapsedTimer edge;
  for (int from = 0; from < kLines; from += kBatch) {
    if (from == 0 || from == kLines - kEdge) edge.start();
    batch(from, from + kBatch);
    QCoreApplication::processEvents();
    if (from + kBatch == kEdge) t.first_us = static_cast<double>(edge.nsecsElapsed()) / 1e3 / kEdge;
    if (from + kBatch == kLines) t.last_us = static_cast<double>(edge.nsecsElapsed()) / 1e3 / kEdge;
  }
  t.all_us = static_cast<double>(all.nsecsElapsed()) / 1e3 / kLines;
  return t;
}

std::int32_t ColorOf(int i) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(i) * 2654435761u) & 0xFFFFFF);
}

// A first start: nothing stored, nothing connected.
class NothingStored : public kestrovia::ISettingsStore {
 public:
  kestrovia::SettingsLoad LoadSettings(kestrovia::IWindowPlacement&, kestrovia::TOptions&) override { return {}; }
  void SaveSettings(const kestrovia::IWindowPlacement&, const kestrovia::TOptions&) override {}
};

int RunVariant(const QString& variant) {
  int argc = 1;
  char name[] = "log_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // The log where the main window has it, or the main window itself.
  std::unique_ptr<QWidget> window;
  QPlainTextEdit* bare = nullptr;
  kestrovia::IChatLogView* view = nullptr;
  std::function<void(BytesView, std::int32_t)> add_log_line;
  if (variant == QLatin1String("program")) {
    auto form = std::make_unique<kestrovia::TForm1>(std::make_unique<NothingStored>(),
                                                    std::make_unique<kestrovia::QtTcpClient>());
    kestrovia::TForm1* form1 = form.get();
    view = const_cast<kestrovia::IChatLogView*>(&form1->ChatLog());
    add_log_line = [form1](BytesView text, std::int32_t color) { form1->AddLogLine(text, color); };
    window = std::move(form);
  } else {
    window = std::make_unique<QWidget>();
    window->resize(444, 342);
    QWidget* log = nullptr;
    if (variant == QLatin1String("bare")) {
      bare = new QPlainTextEdit(window.get());
      bare->setReadOnly(true);
      bare->setUndoRedoEnabled(false);
      bare->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      log = bare;
    } else {
      view = variant == QLatin1String("compact")
                 ? static_cast<kestrovia::IChatLogView*>(new kestrovia::CompactLogView(window.get()))
                 : new kestrovia::PlainTextChatLog(window.get());
      log = view->Widget();
      add_log_line = [view](BytesView text, std::int32_t color) {
        view->AppendLine(kestrovia::ToQString(text), kestrovia::FromColorRef(color));
      };
    }
    log->setGeometry(4, 4, 321, 306);
  }
  window->show();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  const double rss_before = kestrovia::bench::CurrentRssBytes();

  LineMaker lines;
  Timings t;
  if (bare) {
    QTextCursor cursor(bare->document());
    QTextCharFormat format;
    t = Run([&](int from, int to) {
      cursor.beginEditBlock();
      for (int i = from; i < to; ++i) {
        const Bytes& line = lines.Make(i);
        format.setForeground(kestrovia::FromColorRef(ColorOf(i)));
        cursor.movePosition(QTextCursor::End);
        if (i > 0) cursor.insertBlock();
        cursor.insertText(kestrovia::ToQString(line), format);
      }
      cursor.endEditBlock();
      bare->verticalScrollBar()->setValue(bare->verticalScrollBar()->maximum());
    });
    if (bare->document()->blockCount() != kLines) return 2;
  } else {
    t = Run([&](int from, int to) {
      for (int i = from; i < to; ++i) add_log_line(lines.Make(i), ColorOf(i));
    });
    if (view->LineCount() != kLines) return 2;
  }
  const double peak = kestrovia::bench::PeakRssBytes();
  std::printf("RESULT first_us=%.4f last_us=%.4f all_us=%.4f bytes_per_line=%.1f peak_mb=%.1f\n", t.first_us, t.last_us,
              t.all_us, (peak - rss_before) / kLines, peak / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && QLatin1String(argv[1]) == QLatin1String("--variant"))
    return RunVariant(QString::fromLocal8Bit(argv[2]));

  QCoreApplication app(argc, argv);
  // The bare widget first: it is the baseline every goal is set against.
  const auto run = [](const char* variant) {
    return kestrovia::bench::RunInChild({QStringLiteral("--variant"), QString::fromLatin1(variant)});
  };
  const auto bare = run("bare");
  const auto views = {std::pair{"main window AddLogLine", run("program")}, std::pair{"CompactLogView", run("compact")},
                      std::pair{"PlainTextChatLog", run("plain")}};
  if (bare.isEmpty()) return 1;

  const char* group = "log, 1M lines";
  PrintRow(group, "bare QPlainTextEdit: us/line, all", bare["all_us"], "us", "-", 0, "", Goal::kNone);
  PrintRow(group, "bare QPlainTextEdit: us/line, last 1k", bare["last_us"], "us", "bare, first 1k", bare["first_us"],
           "", Goal::kNone);
  PrintRow(group, "bare QPlainTextEdit: bytes/line", bare["bytes_per_line"], "B", "text bytes/line", kLineBytes, "",
           Goal::kNone);
  int status = 0;
  // The goals hold the program to account; the two views on their own show
  // where its figures come from and why it uses the one it uses.
  for (const auto& [name, ours] : views) {
    const std::string who = name;
    if (ours.isEmpty()) {
      std::printf("%s: failed\n", name);
      status = 1;
      continue;
    }
    const bool held = who == "main window AddLogLine";
    const auto goal = [held](const char* text, bool met) {
      return std::pair{std::string(held ? text : ""), held ? GoalIf(met) : Goal::kNone};
    };
    const auto row = [&](const std::string& figure, double value, const char* unit, const std::string& base,
                         double base_value, const std::pair<std::string, Goal>& g) {
      PrintRow(group, who + ": " + figure, value, unit, base, base_value, g.first, g.second);
    };
    row("us/line, last 1k", ours["last_us"], "us", who + ", first 1k", ours["first_us"],
        goal("<= 1.5x of first 1k", ours["last_us"] <= 1.5 * ours["first_us"]));
    row("us/line, all", ours["all_us"], "us", "bare QPlainTextEdit, all", bare["all_us"],
        goal("<= 0.5x of bare", ours["all_us"] <= 0.5 * bare["all_us"]));
    row("us/line, last 1k vs bare", ours["last_us"], "us", "bare QPlainTextEdit, last 1k", bare["last_us"],
        goal("<= 0.5x of bare", ours["last_us"] <= 0.5 * bare["last_us"]));
    row("bytes/line", ours["bytes_per_line"], "B", "text bytes/line", kLineBytes,
        goal("<= 200 B/line", ours["bytes_per_line"] <= 200));
    row("peak RSS", ours["peak_mb"], "MB", "bare QPlainTextEdit peak RSS", bare["peak_mb"], {"", Goal::kNone});
  }
  return status;
}
