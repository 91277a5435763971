#pragma once
// One line of the log as one line of a history file, and back. A record is
//   2026-12-25T20:54:54.123+01:00 #808080 text
// the local time it arrived with its offset from UTC, the colour, and the
// text with "\" as "\\", CR as "\r", LF as "\n" and the other C0 controls,
// DEL and the C1 controls (U+0080..U+009F) as "\xHH" (the character U+00HH),
// so that one record is always one line of UTF-8 that is safe to show in a
// terminal. The
// file's first line is kHistoryHeader, which names the format's version.
#include <QByteArray>
#include <QByteArrayView>
#include <QRgb>
#include <QString>
#include <QStringView>
#include <optional>

#include "log/history_lines.h"

namespace kestrovia {

inline constexpr QByteArrayView kHistoryHeader = "# Kestrovia history 1";

// Appends the record of `line`, with its line break, to `out`. `offset_s`
// is the local time's offset from UTC at that moment, in seconds.
void AppendRecord(QByteArray& out, const HistoryLine& line, int offset_s);
// The same, with `scratch` for the text's UTF-8: kept from record to record,
// a flood's records need no allocation of their own.
void AppendRecord(QByteArray& out, qint64 arrived_ms, QRgb color, QStringView text, int offset_s, QByteArray& scratch);

// The line a record (without its break) holds; nothing when it is no record
// (a torn last line, a damaged or foreign one).
std::optional<HistoryLine> ParseRecord(QByteArrayView record);

// The local time's offset from UTC at `utc_ms`, in seconds; asked of the
// system once for each quarter of an hour, since it changes only at such
// boundaries.
class LocalOffsetCache {
 public:
  int OffsetAt(qint64 utc_ms);

 private:
  qint64 quarter_ = -1;
  int offset_s_ = 0;
};

}  // namespace kestrovia
