#pragma once
// Finding a text in the log's lines, ignoring case and diacritics (see
// text_fold.h), straight over the bytes the store keeps: a line in
// Windows-1250 is searched through a fold table of its bytes, never turned
// into a QString. Matches within a line do not overlap; they are counted
// and stepped through left to right. A line costs time in proportion to its
// length, whatever the text searched for.
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/log_line_store.h"

namespace kestrovia {

// A match: `line` and `column` (UTF-16) where it starts; it is as long as
// the text searched for.
struct LogMatch {
  qsizetype line = 0;
  qsizetype column = 0;
  auto operator<=>(const LogMatch&) const = default;
};

class LogSearch {
 public:
  explicit LogSearch(QStringView text);
  ~LogSearch();
  LogSearch(const LogSearch&) = delete;
  LogSearch& operator=(const LogSearch&) = delete;

  bool Empty() const { return folded_.isEmpty(); }
  qsizetype Length() const { return folded_.size(); }

  // Columns of the matches in one line, left to right.
  std::vector<qsizetype> MatchesIn(const LogLineStore::RawLine& line) const;
  std::vector<qsizetype> MatchesIn(QStringView line) const;

  // The first match at or after `from` (with `backward`, the last one that
  // starts before it), going round past the end (the start) once.
  std::optional<LogMatch> Find(const LogLineStore& store, LogMatch from, bool backward) const;

  // Counts the matches in up to `lines` lines from `first`; `before`, when
  // given, also gets those that start before `mark`. Returns the line after
  // the last one read.
  qsizetype Count(const LogLineStore& store, qsizetype first, qsizetype lines, qsizetype& total,
                  LogMatch mark = {}, qsizetype* before = nullptr) const;

 private:
  struct NarrowSearcher;
  // Calls found(column) for each match until it returns false.
  template <class Found>
  void ForEachMatch(const LogLineStore::RawLine& line, Found&& found) const;

  QString folded_;
  std::vector<qsizetype> wide_borders_;  // of folded_, for lines in UTF-16
  // The folded text in Windows-1250, or empty when a character of it has
  // no byte there (then no narrow line can hold it).
  std::string narrow_;
  std::unique_ptr<NarrowSearcher> searcher_;
};

}  // namespace kestrovia
