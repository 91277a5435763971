/*
 * Shows the last lines of earlier runs in the log, then records this run's lines. The constructor
 * reads the file before it starts the writer, so the lines it shows hold none of this run's.
 * Recorded lines gather in one batch until the event loop runs HandOver, and the writer's own
 * thread puts them in the file. A failure ends in TellOff, which stops the writing and says so
 * once.
 */
#include "history/session_history.h"

#include <QDateTime>
#include <QPalette>
#include <QWidget>

#include "history/history_writer.h"
#include "log/chat_log_view.h"

namespace kestrovia {
namespace {

// The grey of the program's own notices (a call-up's, a server's).
const QColor kNoticeColor(0x80, 0x80, 0x80);

}  // namespace

QColor MutedColor(const QColor& color, const QColor& background) {
  // Each channel is averaged in whole numbers: 0 on a background of 255 gives 127.
  return QColor((color.red() + background.red()) / 2, (color.green() + background.green()) / 2,
                (color.blue() + background.blue()) / 2);
}

SessionHistory::SessionHistory(IChatLogView& log, const QString& folder, const QString& address, int port,
                               qint64 max_bytes)
    : SessionHistory(log, ClaimHistoryFile(folder, HistoryFileName(address, port)), max_bytes) {}

SessionHistory::SessionHistory(IChatLogView& log, ClaimedHistory claim, qint64 max_bytes)
    : log_(log), file_(claim.path), lock_(std::move(claim.lock)) {
  if (ReadHistoryHeader(file_.Path()) == HistoryHeader::kForeign) {
    TellOff(QStringLiteral("soubor %1 není historie tohoto programu nebo je poškozený").arg(file_.Path()));
    return;
  }
  ShowPrevious();
  if (!lock_) {
    TellOff(claim.error);
    return;
  }
  writer_ = std::make_unique<HistoryWriter>(file_.Path(), max_bytes > 0 ? max_bytes : kDefaultHistoryBytes,
                                            [this](const QString& why) {
                                              // The writer calls back on its own thread, and
                                              // TellOff destroys the writer, which waits for that
                                              // thread: called directly, it would wait for itself.
                                              // Queued, it runs on this object's thread.
                                              QMetaObject::invokeMethod(
                                                  this, [this, why] { TellOff(why); }, Qt::QueuedConnection);
                                            });
}

void SessionHistory::ShowPrevious() {
  const auto lines = file_.LastLines(kPreviousSessionLines);
  if (!lines || lines->empty()) return;
  const QColor background = log_.Widget()->palette().color(QPalette::Base);
  for (const auto& line : *lines) log_.AppendLine(line.text, MutedColor(QColor(line.color), background));
  log_.AppendLine(kPreviousSessionSeparator, kNoticeColor);
}

void SessionHistory::Record(const QString& text, const QColor& color) {
  if (!writer_) return;
  // Only a turn's first line posts HandOver; later ones join its batch.
  if (gathered_.Empty()) {
    QMetaObject::invokeMethod(this, &SessionHistory::HandOver, Qt::QueuedConnection);
    // The lines of one turn came in one read: they arrived together.
    turn_arrived_ms_ = QDateTime::currentMSecsSinceEpoch();
  }
  gathered_.Append(turn_arrived_ms_, color.rgb(), text);
}

void SessionHistory::HandOver() {
  if (writer_ && !gathered_.Empty()) writer_->Append(std::move(gathered_));
  gathered_ = {};
}

SessionHistory::~SessionHistory() {
  HandOver();
  EndWriting();
}

void SessionHistory::Stop() {
  // Drops the lines not yet handed over; a HandOver still queued then finds nothing to do.
  gathered_ = {};
  EndWriting();
}

void SessionHistory::EndWriting() {
  writer_.reset();  // writes what it was handed
  lock_.reset();
}

void SessionHistory::TellOff(const QString& why) {
  EndWriting();
  if (told_) return;
  told_ = true;
  log_.AppendLine(QStringLiteral("Historie se v tomto běhu neukládá: ") + why, kNoticeColor);
}

}  // namespace kestrovia
