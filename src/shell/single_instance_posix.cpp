// Elsewhere than on Windows: the names live in the session's runtime folder,
// or in a folder of the user's own under the temporary folder; a start needs
// no leave to bring another program's window forward.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "single_instance.h"

namespace kestrovia {
namespace {

// A folder that exists, is no symbolic link, belongs to this user and lets
// nobody else in.
bool PrivateFolder(const QString& path) {
  struct stat info {};
  return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

QString OwnTemporaryFolder() { return QDir::temp().filePath(QStringLiteral("kestrovia-%1").arg(getuid())); }

}  // namespace

QString InstanceFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(runtime) && PrivateFolder(runtime)) return runtime;
  const QString own = OwnTemporaryFolder();
  mkdir(QFile::encodeName(own).constData(), 0700);
  return PrivateFolder(own) ? own : QString();
}

// Fails, as it should, while another program's lock or socket is in it.
void LeaveInstanceFolder(const QString& folder) {
  if (folder == OwnTemporaryFolder()) rmdir(QFile::encodeName(folder).constData());
}

void LetComeToTheFront(qint64) {}

}  // namespace kestrovia
