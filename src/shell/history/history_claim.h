#pragma once
// Which history file a run writes. One program writes a file at a time: it
// holds the system's lock on a file beside it ("<file>.lock") for the run,
// which goes with its process however it ends. A program that finds the
// server's file held (another run with settings of its own but the same
// data folder) writes the lowest numbered file beside it whose lock is
// free, "<address>_<port>.2.history" and on, so no line is written twice
// and no one's replace of a full file races another's writes.
#include <QString>
#include <memory>

#include "single_instance.h"

namespace kestrovia {

// Numbers beyond the server's own file that a run tries before it gives up.
inline constexpr int kMostHistoryNumber = 99;

// "chat.example.org_4555.history" as the `number`th file: number 1 is the
// file itself, 2 "chat.example.org_4555.2.history".
QString NumberedHistoryFileName(const QString& file_name, int number);

// Makes the history folder, readable by its owner only, if it is not there.
bool MakeHistoryFolder(const QString& folder);

struct ClaimedHistory {
  QString path;                    // the file this run writes (the server's own when none could be taken)
  std::unique_ptr<FileLock> lock;  // held for the run; null when none could be taken
  QString error;                   // why none could be taken
};

// Takes the lock of `file_name` in `folder` or of the lowest numbered file
// beside it whose lock is free.
ClaimedHistory ClaimHistoryFile(const QString& folder, const QString& file_name);

}  // namespace kestrovia
