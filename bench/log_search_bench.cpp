// The search of a log of 1,000,000 chat lines of about 60 bytes in
// Windows-1250, straight over the store the view keeps them in: the first
// match when it is only in the last line (so the whole log is read), the
// whole log read for a text it lacks, and every match of a word counted.
// Then "Hledat v historii" over 50 MB of history lines held in memory (the
// reading of the file is the history's own figure). Each figure is the best
// of a few runs.
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_rows.h"
#include "log/history_search_dialog.h"
#include "log/log_line_store.h"
#include "log/log_search.h"

namespace {

using kestrovia::HistoryLine;
using kestrovia::IHistoryLines;
using kestrovia::LogLineStore;
using kestrovia::LogMatch;
using kestrovia::LogSearch;
using kestrovia::bench::Goal;
using kestrovia::bench::GoalIf;
using kestrovia::bench::PrintRow;

constexpr int kLines = 1'000'000;
constexpr int kRuns = 5;

QString MakeLine(int i) {
  static const QString nicks[] = {QStringLiteral("anna"), QStringLiteral("petr"), QStringLiteral("Zdeněk"),
                                  QStringLiteral("jana_k"), QStringLiteral("Lukáš77")};
  static const QString words = QStringLiteral("ahoj jak se máš dneska je hezky venku, půjdeme ven? ");
  QString line = QStringLiteral("[%1:%2:%3] <%4> ")
                     .arg((i / 3600) % 24, 2, 10, QLatin1Char('0'))
                     .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .arg(nicks[i % 5]);
  for (qsizetype k = i % words.size(); line.size() < 60; k = (k + 1) % words.size()) line += words[k];
  return line;
}

double BestUs(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    QElapsedTimer timer;
    timer.start();
    run();
    best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e3);
  }
  return best;
}

class MemoryHistory : public IHistoryLines {
 public:
  std::vector<HistoryLine> lines;
  bool ForEach(const std::function<bool(const HistoryLine&)>& line) const override {
    for (const HistoryLine& l : lines)
      if (!line(l)) break;
    return true;
  }
};

}  // namespace

int main() {
  LogLineStore store;
  for (int i = 0; i < kLines - 1; ++i) store.Append(MakeLine(i), 0);
  store.Append(QStringLiteral("[23:59:59] <anna> tady je Žluťoučký kůň"), 0);

  const LogSearch last_only(QStringLiteral("zlutoucky kun"));
  std::optional<LogMatch> found;
  const double first_us = BestUs([&] { found = last_only.Find(store, {}, false); });
  if (!found || found->line != kLines - 1) return 1;

  const LogSearch nowhere(QStringLiteral("nikde"));
  const double none_us = BestUs([&] { found = nowhere.Find(store, {}, false); });
  if (found) return 1;

  const LogSearch word(QStringLiteral("MAS"));
  qsizetype total = 0;
  const double count_us = BestUs([&] {
    total = 0;
    word.Count(store, 0, kLines, total);
  });
  if (total < kLines / 2) return 1;

  const char* group = "log search, 1M lines";
  PrintRow(group, "first match, in the last line only", first_us / 1e3, "ms", "-", 0, "< 50 ms",
           GoalIf(first_us < 50e3));
  PrintRow(group, "no match (whole log read)", none_us / 1e3, "ms", "-", 0, "< 50 ms", GoalIf(none_us < 50e3));
  PrintRow(group, "all matches counted (" + std::to_string(total) + ")", count_us / 1e3, "ms", "-", 0, "< 200 ms",
           GoalIf(count_us < 200e3));

  MemoryHistory history;
  qint64 bytes = 0;
  for (int i = 0; bytes < 50'000'000; ++i) {
    history.lines.push_back({i * 1000LL, 0, MakeLine(i)});
    bytes += history.lines.back().text.toUtf8().size() + 25;  // and the time and colour a line holds
  }
  int matches = 0;
  const double history_us = BestUs([&] {
    matches = 0;
    kestrovia::SearchHistory(history, QStringLiteral("<ZDENEK>"), [&](const HistoryLine&) { return ++matches > 0; });
  });
  if (matches == 0) return 1;
  PrintRow("history search, 50 MB", "every line read (" + std::to_string(history.lines.size()) + " lines)",
           history_us / 1e3, "ms", "-", 0, "< 500 ms", GoalIf(history_us < 500e3));
  return 0;
}
