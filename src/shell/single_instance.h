#pragma once
// One program per user and settings location. The first start holds a lock
// on a file beside the settings (the system's lock, which goes with its
// process however it ends, so whatever a crash left in the file is no
// obstacle) and listens on a local socket whose path it writes into that
// file; a later start with the same settings reads the path, asks the
// holder to show its window and ends, before it makes any window,
// connection or save. Another settings location, or another user, has
// another lock and runs its own.
//
// The per-system pieces live in single_instance_*.cpp.
#include <QByteArray>
#include <QLocalServer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace kestrovia {

// Where the lock for these settings is: beside the settings file, so that
// every start with the same settings finds it whatever its environment
// (elsewhere than on Windows); empty when there is no such place.
QString InstanceLockPath(const std::string& settings_location, const QString& name);
// The folder of the user's own for the socket, and for the lock where it
// cannot be beside the settings: private to the user and to the machine's
// running session (XDG_RUNTIME_DIR, or the temporary folder).
QString InstanceFolder();
// The socket's path for `name`: in InstanceFolder(), or where a local
// socket's path is short enough to be one.
QString InstanceSocketPath(const QString& name);
// Lets the program with process id `pid` bring its window to the front
// although this start, not it, has the user's attention (Windows' rule for
// the foreground); nothing where the window system does not ask for it.
void LetComeToTheFront(qint64 pid);
// Removes the folder InstanceFolder() made, once nothing is left in it.
void LeaveInstanceFolder(const QString& folder);

// The system's own lock on a file: held until released or until the
// process ends, however it ends.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  enum class Take { kTaken, kHeld, kFailed };
  Take TryTake(const QString& path);
  bool Held() const { return handle_ != -1; }
  // What the file says while it is held.
  void Write(const QByteArray& content);
  // Removes the file, then lets it go.
  void Release();

 private:
  qintptr handle_ = -1;
  QString path_;
};

class SingleInstance {
 public:
  // `settings_location` names the settings (UserSettingsLocation()).
  explicit SingleInstance(const std::string& settings_location);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Start {
    kFirst,       // this start holds the settings now
    kHandedOver,  // the running program shows its window; this start ends
    kNoAnswer,    // a running program holds them but does not answer
    kUnusable,    // the lock cannot be made (no folder to put it in)
  };
  // Before the application object exists, so that a start that hands over
  // costs neither a display connection nor a window.
  Start Claim();
  // The process that holds the settings, as its lock file says; 0 unknown.
  qint64 HolderPid() const { return holder_pid_; }
  // The lock file in use (after Claim).
  QString LockPath() const { return lock_path_; }

  // The first start, once its window exists: each later start's request
  // runs `show` (on the UI thread) and is then answered.
  bool Listen(std::function<void()> show);
  // Gives the settings up, once they are saved at the end: a later start
  // runs on its own instead of handing over to a program that is ending.
  void Release();

 private:
  Start ClaimAt(const QString& lock_path);
  bool AskHolderToShow(const QString& socket_path);
  QByteArray LockContent() const;

  std::string settings_location_;
  QString name_;
  QString lock_path_;
  QString socket_path_;
  FileLock lock_;
  qint64 holder_pid_ = 0;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> show_;
};

}  // namespace kestrovia
