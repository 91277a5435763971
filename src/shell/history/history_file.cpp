#include "history/history_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>

#include "history/history_format.h"

namespace kestrovia {
namespace {

constexpr qint64 kTailBlock = 64 * 1024;
constexpr qint64 kStreamBlock = 1024 * 1024;
constexpr qsizetype kLongestName = 120;

bool IsDeviceName(QByteArrayView stem) {
  static constexpr QByteArrayView kDevices[] = {"con", "prn", "aux", "nul"};
  for (const auto device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.startsWith("com") || stem.startsWith("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

QByteArray EscapedAddress(const QString& address) {
  const QByteArray utf8 = address.toUtf8().toLower();
  QByteArray out;
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || (c == '.' && i > 0 && utf8[i - 1] != '.');
    if (plain) {
      out.append(c);
    } else {
      out.append('%');
      out.append(QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0').toUpper());
    }
  }
  const qsizetype dot = out.indexOf('.');
  if (IsDeviceName(QByteArrayView(out).first(dot < 0 ? out.size() : dot))) {
    out = "%" + QByteArray::number(static_cast<unsigned char>(out[0]), 16).toUpper() + out.mid(1);
  }
  return out;
}

}  // namespace

QString HistoryFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestrovia/history");
}

QString HistoryFileName(const QString& address, int port) {
  QByteArray name = EscapedAddress(address);
  if (name.size() > kLongestName) {
    name = name.first(kLongestName - 17) + "~" +
           QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex().first(16);
  }
  return QString::fromLatin1(name) + QLatin1Char('_') + QString::number(port) + QStringLiteral(".history");
}

HistoryHeader ReadHistoryHeader(const QString& path) {
  QFile file(path);
  if (!file.exists()) return HistoryHeader::kAbsent;
  if (!file.open(QIODevice::ReadOnly)) return HistoryHeader::kForeign;
  const QByteArray first = file.read(kHistoryHeader.size() + 1);
  if (first.isEmpty()) return HistoryHeader::kAbsent;
  return first == QByteArray(kHistoryHeader.data(), kHistoryHeader.size()) + '\n' ? HistoryHeader::kOurs
                                                                                  : HistoryHeader::kForeign;
}

bool HistoryFile::ForEach(const std::function<bool(const HistoryLine&)>& line) const {
  switch (ReadHistoryHeader(path_)) {
    case HistoryHeader::kAbsent:
      return true;
    case HistoryHeader::kForeign:
      return false;
    case HistoryHeader::kOurs:
      break;
  }
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly) || !file.seek(kHistoryHeader.size() + 1)) return false;
  QByteArray buffer;
  for (;;) {
    const QByteArray block = file.read(kStreamBlock);
    if (block.isEmpty()) return file.error() == QFileDevice::NoError;  // a torn last line stays unread
    buffer.append(block);
    qsizetype start = 0;
    for (qsizetype end; (end = buffer.indexOf('\n', start)) >= 0; start = end + 1) {
      if (auto parsed = ParseRecord(QByteArrayView(buffer).sliced(start, end - start))) {
        if (!line(*parsed)) return true;
      }
    }
    buffer.remove(0, start);
  }
}

std::optional<std::vector<HistoryLine>> HistoryFile::LastLines(qsizetype count) const {
  switch (ReadHistoryHeader(path_)) {
    case HistoryHeader::kAbsent:
      return std::vector<HistoryLine>{};
    case HistoryHeader::kForeign:
      return std::nullopt;
    case HistoryHeader::kOurs:
      break;
  }
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::vector<HistoryLine> newest_first;
  // Read backwards a block at a time; what precedes a block's first break
  // is the end of a line whose start is in the block before.
  QByteArray partial;
  qint64 position = file.size();
  bool last_segment = true;  // after the file's last break: empty, or torn
  while (position > 0 && static_cast<qsizetype>(newest_first.size()) < count) {
    const qint64 start = std::max<qint64>(0, position - kTailBlock);
    if (!file.seek(start)) return std::nullopt;
    QByteArray block = file.read(position - start);
    if (block.size() != position - start) return std::nullopt;
    block.append(partial);
    position = start;
    qsizetype end = block.size();
    for (qsizetype i = block.size() - 1; i >= -1 && static_cast<qsizetype>(newest_first.size()) < count; --i) {
      if (i >= 0 && block[i] != '\n') continue;
      if (i < 0 && position > 0) break;  // the line goes on in the block before
      if (!last_segment) {
        if (auto parsed = ParseRecord(QByteArrayView(block).sliced(i + 1, end - i - 1)))
          newest_first.push_back(std::move(*parsed));
      }
      last_segment = false;
      end = i;
    }
    partial = block.first(std::max<qsizetype>(end, 0));
  }
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace kestrovia
