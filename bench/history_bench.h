#pragma once
// A full history file, as a long run leaves it: records of chat lines of
// the usual length up to `bytes`.
#include <QFile>
#include <QString>

#include "history/history_format.h"

namespace kestrovia::bench {

inline bool WriteFullHistory(const QString& path, qint64 bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray out = QByteArray(kHistoryHeader.data(), kHistoryHeader.size()) + '\n';
  const QString text = QStringLiteral("<eva> Příliš žluťoučký kůň úpěl ďábelské ódy, řádek číslo ");
  for (qint64 i = 0; file.size() + out.size() < bytes; ++i) {
    AppendRecord(out, {1'700'000'000'000 + i * 50, qRgb(i % 256, 128, 255), text + QString::number(i)}, 3600);
    if (out.size() > (1 << 20)) {
      if (file.write(out) != out.size()) return false;
      out.clear();
    }
  }
  return file.write(out) == out.size();
}

}  // namespace kestrovia::bench
