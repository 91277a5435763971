// Elsewhere than on Windows: the lock is a file beside the settings file
// held with flock, the socket lives in the session's runtime folder, or in a
// folder of the user's own under /tmp where that path would be too long for
// a local socket; a start needs no leave to bring another program's window
// forward.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "single_instance.h"

namespace kestrovia {
namespace {

// A folder that exists, is no symbolic link, belongs to this user and lets
// nobody else in.
bool PrivateFolder(const QString& path) {
  struct stat info {};
  return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 077) == 0;
}

QString OwnTemporaryFolder(const QString& temporary) {
  return QDir(temporary).filePath(QStringLiteral("kestrovia-%1").arg(getuid()));
}

// The user's folder under `temporary`, made if need be; empty if it is not
// the user's alone.
QString MadeOwnFolder(const QString& temporary) {
  const QString own = OwnTemporaryFolder(temporary);
  mkdir(QFile::encodeName(own).constData(), 0700);
  return PrivateFolder(own) ? own : QString();
}

// A folder of the user's alone under /tmp with a name nobody can foresee,
// where someone else took the foreseeable one first.
QString MadeUniqueFolder() {
  QByteArray pattern = QFile::encodeName(OwnTemporaryFolder(QStringLiteral("/tmp"))) + "-XXXXXX";
  return mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
}

bool FitsLocalSocket(const QString& path) {
  return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

}  // namespace

QString InstanceLockPath(const std::string& settings_location, const QString&) {
  if (settings_location.empty() || settings_location.front() != '/') return {};
  const QString path = QFile::decodeName(QByteArray::fromStdString(settings_location + ".lock"));
  QDir().mkpath(QFileInfo(path).path());
  return path;
}

QString InstanceFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(runtime) && PrivateFolder(runtime)) return runtime;
  return MadeOwnFolder(QDir::tempPath());
}

QString InstanceSocketPath(const QString& name) {
  const QString file = name + QStringLiteral(".socket");
  const QString folder = InstanceFolder();
  if (!folder.isEmpty() && FitsLocalSocket(QDir(folder).filePath(file))) return QDir(folder).filePath(file);
  // /tmp, not TMPDIR: the shortest place that every user has.
  QString own = MadeOwnFolder(QStringLiteral("/tmp"));
  if (own.isEmpty()) own = MadeUniqueFolder();  // the lock tells later starts where
  return own.isEmpty() ? QString() : QDir(own).filePath(file);
}

// Fails, as it should, while another program's lock or socket is in it.
void LeaveInstanceFolder(const QString& folder) {
  const QString own = OwnTemporaryFolder(QStringLiteral("/tmp"));
  if (folder == OwnTemporaryFolder(QDir::tempPath()) || folder == own || folder.startsWith(own + '-'))
    rmdir(QFile::encodeName(folder).constData());
}

void LetComeToTheFront(qint64) {}

FileLock::Take FileLock::TryTake(const QString& path) {
  Release();
  const QByteArray name = QFile::encodeName(path);
  // A file that its holder removed as it let go may be opened here just
  // before; then the path names a new file, which is the one that counts.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Take::kFailed;
    // A lock that someone else made (in a folder others may write) is not
    // ours to obey: its socket could answer for a program that is not there.
    struct stat owner {};
    if (fstat(fd, &owner) != 0 || owner.st_uid != getuid()) {
      close(fd);
      return Take::kFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      close(fd);
      return held ? Take::kHeld : Take::kFailed;
    }
    struct stat opened {
    }, named{};
    if (fstat(fd, &opened) == 0 && stat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      handle_ = fd;
      path_ = path;
      return Take::kTaken;
    }
    close(fd);
  }
  return Take::kFailed;
}

void FileLock::Write(const QByteArray& content) {
  if (handle_ == -1) return;
  const int fd = int(handle_);
  if (ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = pwrite(fd, content.constData(), size_t(content.size()), 0);
}

void FileLock::Release() {
  if (handle_ == -1) return;
  unlink(QFile::encodeName(path_).constData());
  close(int(handle_));
  handle_ = -1;
}

}  // namespace kestrovia
