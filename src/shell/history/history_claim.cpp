/*
 * Finds a history file that no other run holds, by trying the locks of numbered names in ascending
 * order once the folder exists. The lock taken goes to the caller together with its path; on
 * failure the lock is null and the error says why.
 */
#include "history/history_claim.h"

#include <QDir>
#include <QFileInfo>

namespace kestrovia {

QString NumberedHistoryFileName(const QString& file_name, int number) {
  if (number <= 1) return file_name;
  // The address in a name never holds "_" (it is written %5F), so
  // "<address>_<port>.<number>.history" is no other server's file.
  const QString suffix = QStringLiteral(".history");
  const QString stem = file_name.endsWith(suffix) ? file_name.chopped(suffix.size()) : file_name;
  return stem + QLatin1Char('.') + QString::number(number) + suffix;
}

bool MakeHistoryFolder(const QString& folder) {
  // Only the owner reads a history: it holds what others said.
  constexpr QFileDevice::Permissions kOwnerOnlyFolder =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  // QDir::mkdir makes one level only, so the parents come first, with default permissions; a
  // folder already there keeps the permissions it has.
  return QFileInfo::exists(folder) ||
         (QDir().mkpath(QFileInfo(folder).absolutePath()) && QDir().mkdir(folder, kOwnerOnlyFolder));
}

ClaimedHistory ClaimHistoryFile(const QString& folder, const QString& file_name) {
  ClaimedHistory claim{folder + QLatin1Char('/') + file_name, nullptr, {}};
  if (!MakeHistoryFolder(folder)) {
    claim.error = QStringLiteral("nelze vytvořit složku %1").arg(folder);
    return claim;
  }
  auto lock = std::make_unique<FileLock>();
  // Only a held lock leads on to the next number; one that fails to be taken ends the search, and
  // the path then stays the unnumbered one.
  for (int number = 1; number <= kMostHistoryNumber; ++number) {
    const QString path = folder + QLatin1Char('/') + NumberedHistoryFileName(file_name, number);
    switch (lock->TryTake(path + QStringLiteral(".lock"))) {
      case FileLock::Take::kTaken:
        return {path, std::move(lock), {}};
      case FileLock::Take::kHeld:
        continue;
      case FileLock::Take::kFailed:
        claim.error = QStringLiteral("nelze zamknout soubor %1.lock").arg(path);
        return claim;
    }
  }
  claim.error = QStringLiteral("všechny soubory historie serveru v %1 zapisují jiné běhy programu").arg(folder);
  return claim;
}

}  // namespace kestrovia
