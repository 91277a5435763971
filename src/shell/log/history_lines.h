#pragma once
// A server's whole history, read oldest first, for the search that reaches
// past what the log holds.
#include <QRgb>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace kestrovia {

struct HistoryLine {
  qint64 arrived_ms = 0;  // when it arrived, milliseconds since the epoch (UTC)
  QRgb color = 0;
  QString text;  // as the log showed it
};

class IHistoryLines {
 public:
  virtual ~IHistoryLines() = default;
  // Calls `line` for each stored line, oldest first, until it returns false.
  // Returns false when the history could not be read.
  virtual bool ForEach(const std::function<bool(const HistoryLine&)>& line) const = 0;
};

}  // namespace kestrovia
