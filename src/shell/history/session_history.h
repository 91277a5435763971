#pragma once
// The history of the server this run talks to, as the main window uses it:
// at the start the last lines of earlier runs go into the log, muted and
// above a separator (straight into the view: they never ring, balloon or
// change the tray image, and are not recorded again); from then on every
// line the log shows is recorded. A history that cannot be read or written
// is off for the run, told once by a grey line in the log. The file is the
// server's own, or a numbered one beside it while another program writes
// that (history_claim.h).
#include <QColor>
#include <QObject>
#include <QString>
#include <memory>

#include "history/history_batch.h"
#include "history/history_claim.h"
#include "history/history_file.h"

namespace kestrovia {

class HistoryWriter;
class IChatLogView;

inline constexpr qint64 kDefaultHistoryBytes = 50LL * 1024 * 1024;
inline constexpr qsizetype kPreviousSessionLines = 200;
inline const QString kPreviousSessionSeparator = QStringLiteral("— předchozí relace —");

class SessionHistory : public QObject {
  Q_OBJECT
 public:
  // The history in `folder` for the server at `address` and `port`, its
  // last lines shown in `log` at once. `max_bytes` of 0 or less: the default.
  SessionHistory(IChatLogView& log, const QString& folder, const QString& address, int port, qint64 max_bytes);
  ~SessionHistory() override;

  // A line the log has just shown.
  void Record(const QString& text, const QColor& color);
  // Stops recording for the rest of the run (the switch turned off).
  void Stop();
  // The whole history this run writes, for searching it; nullptr when off.
  const IHistoryLines* Lines() const { return writer_ ? &file_ : nullptr; }
  // The file this run writes (or would, when off).
  const QString& Path() const { return file_.Path(); }

 private:
  SessionHistory(IChatLogView& log, ClaimedHistory claim, qint64 max_bytes);
  void ShowPrevious();
  void TellOff(const QString& why);
  // Ends the writer, then lets the file go for another program.
  void EndWriting();
  // Hands what the log showed in this turn of the event loop to the writer
  // in one go: a flood's lines take the writer's lock once a read.
  void HandOver();

  IChatLogView& log_;
  HistoryFile file_;
  std::unique_ptr<FileLock> lock_;  // let go only after the writer is done
  std::unique_ptr<HistoryWriter> writer_;
  HistoryBatch gathered_;
  qint64 turn_arrived_ms_ = 0;
  bool told_ = false;
};

// A colour as the lines of an earlier run show: halfway to the background.
QColor MutedColor(const QColor& color, const QColor& background);

}  // namespace kestrovia
