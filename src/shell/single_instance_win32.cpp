// On Windows: the lock is a file in the user's own temporary folder opened
// so that nobody else may write it, the socket a named pipe, and a start
// that hands over lets the running program take the foreground, which the
// system grants only to the program the user started last.
#include <windows.h>

#include <QDir>

#include "single_instance.h"

namespace kestrovia {

// The settings are in the registry, the lock goes beside the socket.
QString InstanceLockPath(const std::string&, const QString& name) {
  return QDir(InstanceFolder()).filePath(name + QStringLiteral(".lock"));
}

QString InstanceFolder() { return QDir::tempPath(); }

QString InstanceSocketPath(const QString& name) {
  return QDir(InstanceFolder()).filePath(name + QStringLiteral(".socket"));
}

void LetComeToTheFront(qint64 pid) { AllowSetForegroundWindow(static_cast<DWORD>(pid)); }

void LeaveInstanceFolder(const QString&) {}  // the temporary folder itself

FileLock::Take FileLock::TryTake(const QString& path) {
  Release();
  // Others may read what it says, none may write it while it is open.
  const HANDLE file =
      CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                  GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? Take::kHeld : Take::kFailed;
  handle_ = reinterpret_cast<qintptr>(file);
  path_ = path;
  return Take::kTaken;
}

void FileLock::Write(const QByteArray& content) {
  if (handle_ == -1) return;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file)) return;
  DWORD written = 0;
  WriteFile(file, content.constData(), static_cast<DWORD>(content.size()), &written, nullptr);
}

void FileLock::Release() {
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  DeleteFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path_).utf16()));
}

}  // namespace kestrovia
