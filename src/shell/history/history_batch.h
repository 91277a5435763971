#pragma once
// Lines for the history's writer, their texts side by side in one buffer.
// The window copies a line's text in as it shows the line, so the line's
// own string is freed at once by the thread that made it, and its memory
// serves the next line; the writer thread then frees one buffer for many
// lines. Holding every line's string until the writer is done with it made
// the window's thread take fresh memory for each line of a flood.
#include <QRgb>
#include <QString>
#include <QStringView>
#include <vector>

#include "log/history_lines.h"

namespace kestrovia {

class HistoryBatch {
 public:
  struct Line {
    qint64 arrived_ms;
    QRgb color;
    qsizetype offset;  // of its text in the buffer
    qsizetype length;
  };

  void Append(qint64 arrived_ms, QRgb color, QStringView text);
  void Append(const HistoryLine& line) { Append(line.arrived_ms, line.color, line.text); }

  const std::vector<Line>& Lines() const { return lines_; }
  QStringView Text(const Line& line) const { return QStringView(texts_).sliced(line.offset, line.length); }
  bool Empty() const { return lines_.empty(); }
  // A lower bound on the bytes the records of these lines take: the time
  // and colour take 40, and each UTF-16 unit of a text at least one byte.
  qint64 LeastRecordBytes() const { return least_record_bytes_; }

 private:
  std::vector<Line> lines_;
  QString texts_;
  qint64 least_record_bytes_ = 0;
};

}  // namespace kestrovia
