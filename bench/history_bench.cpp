// Reading a full (50 MB) history: streamed whole, streamed and searched
// ("Hledat v historii" end to end, the file read and every line matched),
// and its last 200 lines, as every start does.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_rows.h"
#include "history/history_file.h"
#include "history/session_history.h"
#include "history_bench.h"
#include "log/log_search.h"

namespace {

using kestrovia::bench::GoalIf;
using kestrovia::bench::PrintRow;

// Odd, so that the median is a measured value: index 3 of the 7 sorted times.
constexpr int kRuns = 7;

// Runs the whole job kRuns times and gives the middle time in milliseconds, or -1 as soon as one
// run fails, which main tests for before it prints any figure.
template <class F>
double MedianMs(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    QElapsedTimer timer;
    timer.start();
    if (!run()) return -1;
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("full.history"));
  if (!kestrovia::bench::WriteFullHistory(path, kestrovia::kDefaultHistoryBytes)) {
    std::printf("cannot write %s\n", qPrintable(path));
    return 1;
  }
  const kestrovia::HistoryFile file(path);
  qint64 lines = 0;
  const double stream_ms = MedianMs([&] {
    // The job runs seven times, so the count starts anew in each; otherwise the row titles would
    // show seven times the lines.
    lines = 0;
    return file.ForEach([&](const kestrovia::HistoryLine& line) {
      lines += line.text.isEmpty() ? 0 : 1;
      return true;
    });
  });
  qint64 matches = 0;
  // WriteFullHistory puts this word, with its diacritics, into each record. The number of matching
  // lines goes into the row title, where it can be held against the line count.
  const kestrovia::LogSearch search(QStringLiteral("zlutoucky"));
  const double search_ms = MedianMs([&] {
    matches = 0;
    return file.ForEach([&](const kestrovia::HistoryLine& line) {
      matches += search.MatchesIn(line.text).empty() ? 0 : 1;
      return true;
    });
  });
  const double tail_ms = MedianMs([&] { return file.LastLines(kestrovia::kPreviousSessionLines).has_value(); });
  // Also keeps the -1 of a failed measurement out of the rate computed below.
  if (stream_ms < 0 || search_ms < 0 || tail_ms < 0) return 1;
  const double mb = static_cast<double>(QFileInfo(path).size()) / 1e6;
  const std::string group = "history, " + std::to_string(lines) + " lines in " + std::to_string(int(mb)) + " MB";
  PrintRow(group, "stream the whole file", stream_ms, "ms", "-", 0, "< 500 ms", GoalIf(stream_ms < 500));
  // For example, 50 MB in 250 ms is 50 / 0.25 = 200 MB/s.
  PrintRow(group, "stream rate", mb / (stream_ms / 1000), "MB/s", "-", 0, "", kestrovia::bench::Goal::kNone);
  PrintRow(group, "read and search the whole file (" + std::to_string(matches) + " lines match)", search_ms, "ms",
           "-", 0, "< 500 ms", GoalIf(search_ms < 500));
  PrintRow(group, "the last 200 lines, from the end", tail_ms, "ms", "-", 0, "", kestrovia::bench::Goal::kNone);
  // A missed goal shows in its row and does not change the exit code.
  return 0;
}
