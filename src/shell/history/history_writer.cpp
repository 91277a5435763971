#include "history/history_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>

#include "history/history_claim.h"
#include "history/history_file.h"
#include "history/history_format.h"

namespace kestrovia {
namespace {

// How long the writer gathers lines before it writes them.
constexpr std::chrono::milliseconds kBatchInterval{250};
constexpr qint64 kCopyBlock = 1024 * 1024;

QByteArray HeaderLine() { return QByteArray(kHistoryHeader.data(), kHistoryHeader.size()) + '\n'; }

// Only the owner reads a history: it holds what others said.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// `records` without what does not fit in `room` bytes, cut before a line.
QByteArrayView NewestRecords(QByteArrayView records, qint64 room) {
  if (records.size() <= room) return records;
  if (room <= 0) return {};
  const qsizetype cut = QByteArrayView(records).sliced(records.size() - room).indexOf('\n');
  return cut < 0 ? QByteArrayView() : records.sliced(records.size() - room + cut + 1);
}

// Replaces `path` at once (a kill leaves the old file or the new one) by a
// header, the newest part of its first `end` bytes from a line's start on,
// and `records`, within `max_bytes`. At most half of the bound is kept of
// the old part, so a flood copies each byte about once more.
bool ReplaceWithNewest(const QString& path, QFile& old_file, qint64 end, QByteArrayView records, qint64 max_bytes) {
  const QByteArray header = HeaderLine();
  const QByteArrayView newest = NewestRecords(records, max_bytes - header.size());
  const qint64 old_records = std::max<qint64>(0, end - header.size());
  // When the batch alone fills the file nothing older stays: no gap between
  // what is kept.
  const qint64 keep = newest.size() < records.size()
                          ? 0
                          : std::min({old_records, max_bytes / 2, max_bytes - header.size() - records.size()});
  records = newest;
  if (!old_file.seek(end - keep)) return false;
  qint64 left = keep;
  if (keep > 0 && keep < old_records) left -= old_file.readLine(keep + 1).size();  // the rest of the line cut in two
  QSaveFile replacement(path);                                                     // keeps the old file's permissions
  if (!replacement.open(QIODevice::WriteOnly) || replacement.write(header) < 0) return false;
  while (left > 0) {
    const QByteArray block = old_file.read(std::min(left, kCopyBlock));
    if (block.isEmpty() || replacement.write(block) != block.size()) return false;
    left -= block.size();
  }
  if (replacement.write(records.data(), records.size()) != records.size()) return false;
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
    : path_(std::move(path)),
      max_bytes_(max_bytes),
      failed_(std::move(failed)),
      thread_(QThread::create([this] { Run(); })) {
  thread_->start();
}

HistoryWriter::~HistoryWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_->wait();
}

void HistoryWriter::Append(HistoryBatch batch) {
  if (batch.Empty()) return;
  bool first = false;
  {
    const std::lock_guard lock(mutex_);
    first = pending_.empty();
    pending_bytes_ += batch.LeastRecordBytes();
    pending_.push_back(std::move(batch));
    // Behind by more than the file holds: the oldest waiting lines would be
    // dropped from it anyway, so they go now and the backlog stays bounded.
    auto keep_from = pending_.begin();
    while (pending_bytes_ > 2 * max_bytes_ && pending_bytes_ - keep_from->LeastRecordBytes() >= max_bytes_)
      pending_bytes_ -= (keep_from++)->LeastRecordBytes();
    pending_.erase(pending_.begin(), keep_from);
  }
  if (first) wake_.notify_one();
}

void HistoryWriter::Run() {
  std::vector<HistoryBatch> batches;
  bool working = true;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // Gather for a while: one write for many lines.
      wake_.wait_for(lock, kBatchInterval, [this] { return stopping_; });
      batches.swap(pending_);
      pending_bytes_ = 0;
      if (batches.empty() && stopping_) return;
    }
    if (working && !Write(batches)) working = false;
    batches.clear();
  }
}

bool HistoryWriter::Write(const std::vector<HistoryBatch>& batches) {
  QByteArray records;
  QByteArray scratch;
  for (const HistoryBatch& batch : batches) {
    for (const HistoryBatch::Line& line : batch.Lines()) {
      const qsizetype before = records.size();
      AppendRecord(records, line.arrived_ms, line.color, batch.Text(line), offsets_.OffsetAt(line.arrived_ms), scratch);
      // A record of more than half the bound would push out at least half
      // of the history by itself (all of it, past the whole bound): it is
      // not kept, the log still shows it.
      if (records.size() - before > max_bytes_ / 2) records.truncate(before);
    }
  }
  if (records.isEmpty()) return true;

  const QString folder = QFileInfo(path_).absolutePath();
  if (!MakeHistoryFolder(folder)) {
    failed_(QStringLiteral("nelze vytvořit složku %1").arg(folder));
    return false;
  }
  const HistoryHeader header = ReadHistoryHeader(path_);
  if (header == HistoryHeader::kForeign) {
    failed_(QStringLiteral("soubor %1 není historie tohoto programu nebo je poškozený").arg(path_));
    return false;
  }
  QFile file(path_);
  if (!file.open(QIODevice::ReadWrite | QIODevice::Append, kOwnerOnly)) {
    failed_(QStringLiteral("%1: %2").arg(path_, file.errorString()));
    return false;
  }
  const bool fresh = header == HistoryHeader::kAbsent || file.size() == 0;
  const qint64 end = fresh ? 0 : EndOfLastLine(file);
  if (end < 0) {
    failed_(QStringLiteral("%1: %2").arg(path_, file.errorString()));
    return false;
  }
  // Past the bound the file is replaced rather than grown: it never holds
  // more than the bound, at any rate of lines.
  if (end + records.size() + (fresh ? HeaderLine().size() : 0) > max_bytes_) {
    if (ReplaceWithNewest(path_, file, end, records, max_bytes_)) return true;
    failed_(QStringLiteral("%1: nelze zkrátit").arg(path_));
    return false;
  }
  const QByteArray out = fresh ? HeaderLine() + records : records;
  if ((end != file.size() && !file.resize(end)) || file.write(out) != out.size() || !file.flush()) {
    failed_(QStringLiteral("%1: %2").arg(path_, file.errorString()));
    return false;
  }
  return true;
}

}  // namespace kestrovia
