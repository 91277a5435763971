// A signal handler may do next to nothing: it writes one byte into a socket
// pair, and the event loop, which watches the other end, quits.
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#include "termination_signals.h"

namespace kestrovia {
namespace {

int wake_ends[2] = {-1, -1};

void WakeTheLoop(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(wake_ends[0], &byte, 1);
}

}  // namespace

void QuitOnTerminationSignals() {
  if (wake_ends[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake_ends) != 0) return;
  auto* notifier = new QSocketNotifier(wake_ends[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
    notifier->setEnabled(false);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = WakeTheLoop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace kestrovia
