#pragma once
// Where a server's history file is, and reading it: all of it from the
// oldest line on, streamed, or the last lines only, read from the end.
// Lines that are no record (a last line torn by a kill, a damaged one) are
// skipped.
#include <QString>
#include <optional>
#include <vector>

#include "log/history_lines.h"

namespace kestrovia {

// $XDG_DATA_HOME/Kestrovia/history (~/.local/share/...) elsewhere,
// %LOCALAPPDATA%\Kestrovia\history on Windows.
QString HistoryFolder();

// The file's name for a server: the address as it was typed, lower case,
// with every byte but letters, digits, "-" and "." as %XX (so no path
// separator, no "..", no leading dot and no device name of Windows), then
// the port: "chat.example.org_4555.history". A very long address is cut
// and ends in a hash of the whole.
QString HistoryFileName(const QString& address, int port);

// How far from a history's end its last lines are looked for.
inline constexpr qint64 kHistoryTailBytes = 8LL * 1024 * 1024;

class HistoryFile : public IHistoryLines {
 public:
  explicit HistoryFile(QString path) : path_(std::move(path)) {}

  const QString& Path() const { return path_; }
  // An absent file is an empty history; one that does not start with the
  // header of this format cannot be read.
  bool ForEach(const std::function<bool(const HistoryLine&)>& line) const override;
  // The last `count` lines, oldest first, reading no more of the file than
  // about twice what they take and never more than about twice
  // kHistoryTailBytes: what begins further from the end is not shown (a
  // damaged file of endless lines never holds up the start). Nothing when
  // the file cannot be read.
  std::optional<std::vector<HistoryLine>> LastLines(qsizetype count) const;

 private:
  QString path_;
};

// What the start of a history file says: no file (or an empty one), this
// format, or something else.
enum class HistoryHeader { kAbsent, kOurs, kForeign };
HistoryHeader ReadHistoryHeader(const QString& path);

}  // namespace kestrovia
