/*
 * Packs lines into one text buffer, reading each offset before the text is appended.
 */
#include "history/history_batch.h"

namespace kestrovia {

void HistoryBatch::Append(qint64 arrived_ms, QRgb color, QStringView text) {
  lines_.push_back({arrived_ms, color, texts_.size(), text.size()});
  texts_.append(text);
  least_record_bytes_ += 40 + text.size();
}

}  // namespace kestrovia
