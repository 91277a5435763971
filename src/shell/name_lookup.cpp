/*
 * Turns a host name into addresses without blocking on the resolver: a literal is answered at
 * once, while a name goes to a detached thread that resolves it and queues the result to the
 * receiver's event loop. The receiver's destroyed handler and that thread share a mutex-guarded
 * Delivery, kept alive by whichever still holds it.
 */
#include "name_lookup.h"

#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrovia {
namespace {

// Whom the lookup's thread may still answer: cleared under the mutex when
// the receiver goes, so the thread never posts to an object being deleted.
struct Delivery {
  std::mutex mutex;
  QObject* receiver = nullptr;
};

}  // namespace

void LookUpHost(const QString& host, QObject* receiver, std::function<void(QList<QHostAddress>)> done) {
  QHostAddress literal;
  if (literal.setAddress(host)) {
    done({literal});
    return;
  }
  auto delivery = std::make_shared<Delivery>();
  delivery->receiver = receiver;
  QObject::connect(receiver, &QObject::destroyed, [delivery] {
    const std::lock_guard<std::mutex> lock(delivery->mutex);
    delivery->receiver = nullptr;
  });
  const std::string ace = QUrl::toAce(host).toStdString();
  std::thread([delivery, ace, done = std::move(done)]() mutable {
    // A name that toAce rejects comes back empty; it skips the resolver and still reaches done,
    // with an empty list.
    const std::vector<std::string> texts = ace.empty() ? std::vector<std::string>{} : ResolveHostNumerically(ace);
    QList<QHostAddress> addresses;
    for (const std::string& text : texts) {
      QHostAddress address;
      if (address.setAddress(QString::fromStdString(text)) && !addresses.contains(address)) addresses.append(address);
    }
    // Held until the call is queued, so the destroyed handler cannot finish in between; Qt
    // discards events still queued for a deleted object.
    const std::lock_guard<std::mutex> lock(delivery->mutex);
    if (!delivery->receiver) return;
    QMetaObject::invokeMethod(
        delivery->receiver, [done = std::move(done), addresses] { done(addresses); }, Qt::QueuedConnection);
  }).detach();
}

}  // namespace kestrovia
