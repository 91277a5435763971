#pragma once
// One program per user and settings location. The first start holds a lock
// file named after the settings location (a crashed holder's lock is found
// stale by its process id and taken over) and listens on a local socket of
// the same name; a later start with the same settings asks it to show its
// window and ends, before it makes any window, connection or save. Another
// settings location, or another user, has other names and runs its own.
//
// The names live in a folder of the user's own (instance_folder_*.cpp).
#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace kestrovia {

// The folder for the lock file and the socket: private to the user and to
// the machine's running session (XDG_RUNTIME_DIR, or the temporary folder).
QString InstanceFolder();
// Lets the program with process id `pid` bring its window to the front
// although this start, not it, has the user's attention (Windows' rule for
// the foreground); nothing where the window system does not ask for it.
void LetComeToTheFront(qint64 pid);
// Removes the folder InstanceFolder() made, once nothing is left in it.
void LeaveInstanceFolder(const QString& folder);

class SingleInstance {
 public:
  // `settings_location` names the settings (UserSettingsLocation()).
  explicit SingleInstance(const std::string& settings_location, QString folder = InstanceFolder());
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
  QString LockPath() const;

  // The first start, once its window exists: each later start's request
  // runs `show` (on the UI thread) and is then answered.
  bool Listen(std::function<void()> show);
  // Gives the settings up, once they are saved at the end: a later start
  // runs on its own instead of handing over to a program that is ending.
  void Release();

 private:
  bool AskHolderToShow();

  QString folder_;
  QString name_;
  QLockFile lock_;
  qint64 holder_pid_ = 0;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> show_;
};

}  // namespace kestrovia
