#pragma once
// Appends the log's lines to a history file on a thread of its own, in
// batches: the window only hands a line over, and what it handed over is in
// the file within a quarter of a second, so a kill loses at most that. The
// file never passes its bound: a batch that would take it past replaces it
// by its newest part (at most half the bound) and the batch. A writer that
// falls behind a flood drops the oldest waiting lines beyond what the file
// holds, so its backlog stays bounded too. A failure stops the history for
// the run and is told once.
#include <QString>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "history/history_batch.h"
#include "history/history_format.h"
#include "log/history_lines.h"

namespace kestrovia {

class HistoryWriter {
 public:
  // `failed` is called once, on the writer's thread, with what went wrong.
  HistoryWriter(QString path, qint64 max_bytes, std::function<void(const QString&)> failed);
  // Writes what was handed over and not yet written.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  void Append(HistoryBatch batch);

 private:
  void Run();
  bool Write(const std::vector<HistoryBatch>& batches);

  const QString path_;
  const qint64 max_bytes_;
  const std::function<void(const QString&)> failed_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<HistoryBatch> pending_;  // oldest first
  qint64 pending_bytes_ = 0;           // at least what pending_'s records take
  bool stopping_ = false;
  LocalOffsetCache offsets_;  // the writer thread's alone
  // A QThread rather than a bare thread: the files it opens are QObjects,
  // and Qt adopts a thread it does not know, which on Windows ends in a
  // watcher of its own tearing the adoption down as the program ends.
  std::unique_ptr<QThread> thread_;
};

}  // namespace kestrovia
