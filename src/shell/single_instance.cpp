#include "single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include "shell_log.h"

namespace kestrovia {
namespace {

constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kShownAnswer = "shown\n";
// How long a later start keeps asking while the holder starts up (it
// listens only once its window exists) or shows its window.
constexpr int kPatienceMs = 10000;
// A request is one short line; a client that sends nothing is dropped.
constexpr qsizetype kLongestRequest = 64;
constexpr int kIdleClientMs = 5000;

QString NameFor(const std::string& settings_location) {
  if (settings_location.empty()) return {};
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(settings_location), QCryptographicHash::Sha256);
  return QStringLiteral("kestrovia-") + QString::fromLatin1(hash.toHex().left(16));
}

}  // namespace

SingleInstance::SingleInstance(const std::string& settings_location)
    : settings_location_(settings_location), name_(NameFor(settings_location)) {}

SingleInstance::~SingleInstance() { Release(); }

SingleInstance::Start SingleInstance::Claim() {
  if (name_.isEmpty()) return Start::kUnusable;
  socket_path_ = InstanceSocketPath(name_);
  // Beside the settings; where that cannot be (a read-only folder), in the
  // user's own folder as before.
  const QString beside = InstanceLockPath(settings_location_, name_);
  Start start = beside.isEmpty() ? Start::kUnusable : ClaimAt(beside);
  if (start == Start::kUnusable) {
    const QString folder = InstanceFolder();
    start = folder.isEmpty() ? Start::kUnusable : ClaimAt(QDir(folder).filePath(name_ + QStringLiteral(".lock")));
  }
  // A start that does not run leaves no folder it made for its socket.
  if (start != Start::kFirst && !socket_path_.isEmpty()) LeaveInstanceFolder(QFileInfo(socket_path_).path());
  return start;
}

SingleInstance::Start SingleInstance::ClaimAt(const QString& lock_path) {
  const QDeadlineTimer patience(kPatienceMs);
  for (;;) {
    switch (lock_.TryTake(lock_path)) {
      case FileLock::Take::kTaken:
        lock_path_ = lock_path;
        lock_.Write(LockContent());
        return Start::kFirst;
      case FileLock::Take::kFailed:
        return Start::kUnusable;
      case FileLock::Take::kHeld:
        break;
    }
    lock_path_ = lock_path;
    // The holder's process id and socket; nothing yet while it is starting.
    QFile file(lock_path);
    const QList<QByteArray> lines = file.open(QIODevice::ReadOnly) ? file.read(4096).split('\n') : QList<QByteArray>();
    holder_pid_ = lines.isEmpty() ? 0 : lines.first().toLongLong();
    if (lines.size() > 1 && !lines.at(1).isEmpty() && AskHolderToShow(QFile::decodeName(lines.at(1))))
      return Start::kHandedOver;
    // The holder may be starting (not listening yet) or ending (its lock
    // about to go): ask again, or take the lock once it is free.
    if (patience.hasExpired()) return Start::kNoAnswer;
    QThread::msleep(20);
  }
}

QByteArray SingleInstance::LockContent() const {
  return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + QFile::encodeName(socket_path_) + '\n';
}

bool SingleInstance::AskHolderToShow(const QString& socket_path) {
  if (holder_pid_ > 0) LetComeToTheFront(holder_pid_);
  QLocalSocket socket;
  socket.connectToServer(socket_path);
  if (!socket.waitForConnected(1000)) return false;
  socket.write(kShowRequest.data(), kShowRequest.size());
  if (!socket.waitForBytesWritten(1000)) return false;
  // Answered once the window shows; a holder that is ending closes the
  // connection without an answer.
  QByteArray answer;
  while (answer.size() < kShownAnswer.size()) {
    if (!socket.waitForReadyRead(kPatienceMs)) return false;
    answer += socket.readAll();
  }
  return answer.startsWith(kShownAnswer);
}

bool SingleInstance::Listen(std::function<void()> show) {
  if (!lock_.Held()) return false;  // nobody would find the socket
  show_ = std::move(show);
  // Again where an ending program has removed the folder it shared since.
  if (!QFileInfo::exists(QFileInfo(socket_path_).path())) socket_path_ = InstanceSocketPath(name_);
  lock_.Write(LockContent());
  const QString& socket_path = socket_path_;
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // What a crashed holder left: this start holds the lock, so nobody listens there.
  QLocalServer::removeServer(socket_path);
  if (!server_->listen(socket_path)) {
    qCDebug(ShellLog) << "later starts cannot hand over:" << server_->errorString();
    server_.reset();
    // Better two programs than later starts that wait for no answer.
    lock_.Release();
    return false;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      QTimer::singleShot(kIdleClientMs, client, [client] { client->abort(); });
      QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
        if (!client->canReadLine()) {
          if (client->bytesAvailable() > kLongestRequest) client->abort();
          return;
        }
        const QByteArray request = client->readLine(kLongestRequest + 1);
        if (request == kShowRequest && show_) {
          show_();
          client->write(kShownAnswer.data(), kShownAnswer.size());
        }
        client->disconnectFromServer();
      });
    }
  });
  return true;
}

void SingleInstance::Release() {
  const bool held = lock_.Held();
  server_.reset();  // removes the socket
  lock_.Release();
  if (held) LeaveInstanceFolder(QFileInfo(socket_path_).path());
}

}  // namespace kestrovia
