#include "history/history_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>

#include "history/history_file.h"
#include "history/history_format.h"

namespace kestrovia {
namespace {

// How long the writer gathers lines before it writes them.
constexpr std::chrono::milliseconds kBatchInterval{250};
constexpr qint64 kCopyBlock = 1024 * 1024;

QByteArray HeaderLine() { return QByteArray(kHistoryHeader.data(), kHistoryHeader.size()) + '\n'; }

// The newest three quarters of `path` (from a line's start on) under a new
// header, replacing the file at once, so that a kill leaves either file.
bool DropOldestQuarter(const QString& path, qint64 max_bytes) {
  QFile old_file(path);
  if (!old_file.open(QIODevice::ReadOnly)) return false;
  const qint64 keep = max_bytes / 4 * 3;
  if (!old_file.seek(std::max<qint64>(0, old_file.size() - keep))) return false;
  old_file.readLine();  // the rest of the line cut in two
  QSaveFile replacement(path);
  if (!replacement.open(QIODevice::WriteOnly) || replacement.write(HeaderLine()) < 0) return false;
  for (QByteArray block; !(block = old_file.read(kCopyBlock)).isEmpty();) {
    if (replacement.write(block) != block.size()) return false;
  }
  old_file.close();
  return replacement.commit();
}

// Where the file's last whole line ends: what follows was torn by a kill
// in the middle of a write, and would pass for a whole record (with its
// text cut) once another line followed it.
qint64 EndOfLastLine(QFile& file) {
  constexpr qint64 kBlock = 64 * 1024;
  for (qint64 end = file.size(); end > 0;) {
    const qint64 start = std::max<qint64>(0, end - kBlock);
    if (!file.seek(start)) return -1;
    const QByteArray block = file.read(end - start);
    const qsizetype at = block.lastIndexOf('\n');
    if (at >= 0) return start + at + 1;
    end = start;
  }
  return 0;
}

}  // namespace

HistoryWriter::HistoryWriter(QString path, qint64 max_bytes, std::function<void(const QString&)> failed)
    : path_(std::move(path)), max_bytes_(max_bytes), failed_(std::move(failed)), thread_([this] { Run(); }) {}

HistoryWriter::~HistoryWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void HistoryWriter::Append(std::vector<HistoryLine> lines) {
  bool first = false;
  {
    const std::lock_guard lock(mutex_);
    first = pending_.empty();
    if (first) {
      pending_.swap(lines);
    } else {
      pending_.insert(pending_.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
  }
  if (first) wake_.notify_one();
}

void HistoryWriter::Run() {
  std::vector<HistoryLine> batch;
  bool working = true;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // Gather for a while: one write for many lines.
      wake_.wait_for(lock, kBatchInterval, [this] { return stopping_; });
      batch.swap(pending_);
      if (batch.empty() && stopping_) return;
    }
    if (working && !Write(batch)) working = false;
    batch.clear();
  }
}

bool HistoryWriter::Write(const std::vector<HistoryLine>& lines) {
  thread_local LocalOffsetCache offsets;
  QByteArray records;
  for (const auto& line : lines) AppendRecord(records, line, offsets.OffsetAt(line.arrived_ms));

  if (!QDir().mkpath(QFileInfo(path_).absolutePath())) {
    failed_(QStringLiteral("nelze vytvořit složku %1").arg(QFileInfo(path_).absolutePath()));
    return false;
  }
  const HistoryHeader header = ReadHistoryHeader(path_);
  if (header == HistoryHeader::kForeign) {
    failed_(QStringLiteral("soubor %1 není historie tohoto programu nebo je poškozený").arg(path_));
    return false;
  }
  QFile file(path_);
  if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
    failed_(QStringLiteral("%1: %2").arg(path_, file.errorString()));
    return false;
  }
  QByteArray out;
  if (header == HistoryHeader::kAbsent || file.size() == 0) {
    out = HeaderLine();
  } else if (const qint64 end = EndOfLastLine(file); end != file.size() && (end < 0 || !file.resize(end))) {
    failed_(QStringLiteral("%1: %2").arg(path_, file.errorString()));
    return false;
  }
  out.append(records);
  if (file.write(out) != out.size() || !file.flush()) {
    failed_(QStringLiteral("%1: %2").arg(path_, file.errorString()));
    return false;
  }
  const qint64 size = file.size();
  file.close();
  if (size > max_bytes_ && !DropOldestQuarter(path_, max_bytes_)) {
    failed_(QStringLiteral("%1: nelze zkrátit").arg(path_));
    return false;
  }
  return true;
}

}  // namespace kestrovia
