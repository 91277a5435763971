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
  // Lower case as a host name is, beyond ASCII too: one server, one file.
  const QByteArray utf8 = address.toLower().toUtf8();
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
    // Cut before an escape rather than in it; the hash is of the address
    // in lower case: one server, one file.
    qsizetype cut = kLongestName - 17;
    if (name[cut - 1] == '%') {
      cut -= 1;
    } else if (name[cut - 2] == '%') {
      cut -= 2;
    }
    name = name.first(cut) + "~" +
           QCryptographicHash::hash(address.toLower().toUtf8(), QCryptographicHash::Sha256).toHex().first(16);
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
    // Look for breaks in the new bytes only: a line longer than many blocks
    // costs its length once.
    qsizetype from = buffer.size();
    buffer.append(block);
    qsizetype start = 0;
    for (qsizetype end; (end = buffer.indexOf('\n', from)) >= 0; start = from = end + 1) {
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
  const qint64 first_record = kHistoryHeader.size() + 1;
  const qint64 size = file.size();
  const qint64 reachable = std::min(size - first_record, kHistoryTailBytes);
  // Widen a window at the end, doubling it, until it holds `count` lines:
  // every byte is read at most about twice, and a damaged file of one
  // endless line costs no more than a window of kHistoryTailBytes.
  std::vector<HistoryLine> newest_first;
  for (qint64 window = std::min(kTailBlock, reachable);; window = std::min(window * 2, reachable)) {
    if (!file.seek(size - window)) return std::nullopt;
    const QByteArray tail = file.read(window);
    if (tail.size() != window) return std::nullopt;
    const bool from_first_record = size - window == first_record;
    newest_first.clear();
    // What follows the last break is empty, or a record torn by a kill.
    qsizetype end = tail.lastIndexOf('\n');
    while (end >= 0 && static_cast<qsizetype>(newest_first.size()) < count) {
      const qsizetype start = end > 0 ? tail.lastIndexOf('\n', end - 1) + 1 : 0;
      if (start == 0 && !from_first_record) break;  // the line may begin before the window
      if (auto parsed = ParseRecord(QByteArrayView(tail).sliced(start, end - start)))
        newest_first.push_back(std::move(*parsed));
      end = start - 1;
    }
    if (static_cast<qsizetype>(newest_first.size()) >= count || window == reachable) break;
  }
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace kestrovia
