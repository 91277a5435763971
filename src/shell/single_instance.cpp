#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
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
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(settings_location),
                                                   QCryptographicHash::Sha256);
  return QStringLiteral("kestrovia-") + QString::fromLatin1(hash.toHex().left(16));
}

}  // namespace

SingleInstance::SingleInstance(const std::string& settings_location, QString folder)
    : folder_(std::move(folder)),
      name_(NameFor(settings_location)),
      lock_(QDir(folder_).filePath(name_ + QStringLiteral(".lock"))) {
  // Only a holder that is gone makes a lock stale, however long it has run.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() { Release(); }

QString SingleInstance::LockPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".lock")); }

SingleInstance::Start SingleInstance::Claim() {
  if (name_.isEmpty() || folder_.isEmpty()) return Start::kUnusable;
  const QDeadlineTimer patience(kPatienceMs);
  bool folder_remade = false;
  for (;;) {
    if (lock_.tryLock(0)) return Start::kFirst;
    if (lock_.error() != QLockFile::LockFailedError) {
      // An ending program may have just removed the folder, emptied.
      if (folder_remade || InstanceFolder() != folder_) return Start::kUnusable;
      folder_remade = true;
      continue;
    }
    QString host, application;
    if (!lock_.getLockInfo(&holder_pid_, &host, &application)) holder_pid_ = 0;
    if (AskHolderToShow()) return Start::kHandedOver;
    // The holder may be starting (not listening yet) or ending (its lock
    // about to go): ask again, or take the lock once it is free.
    if (patience.hasExpired()) return Start::kNoAnswer;
    QThread::msleep(20);
  }
}

bool SingleInstance::AskHolderToShow() {
  if (holder_pid_ > 0) LetComeToTheFront(holder_pid_);
  QLocalSocket socket;
  socket.connectToServer(QDir(folder_).filePath(name_ + QStringLiteral(".socket")));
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
  show_ = std::move(show);
  const QString socket_path = QDir(folder_).filePath(name_ + QStringLiteral(".socket"));
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // What a crashed holder left: this start holds the lock, so nobody listens there.
  QLocalServer::removeServer(socket_path);
  if (!server_->listen(socket_path)) {
    qCDebug(ShellLog) << "later starts cannot hand over:" << server_->errorString();
    server_.reset();
    // Better two programs than later starts that wait for no answer.
    lock_.unlock();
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
  const bool held = lock_.isLocked();
  server_.reset();  // removes the socket
  lock_.unlock();
  if (held) LeaveInstanceFolder(folder_);
}

}  // namespace kestrovia
