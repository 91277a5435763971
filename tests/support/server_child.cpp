/*
 * Drives the server executable through a QProcess and gathers its standard error in log_, the text
 * that both waits search. Start() empties that log and fills port_ from the server's own line, so
 * the port is known only after it has returned true.
 */
#include "support/server_child.h"

#include "support/wait.h"

namespace kestrovia::testing {

ServerChild::ServerChild() {
  process_.setProgram(QStringLiteral(KESTROVIA_SERVER_EXE));
  process_.setStandardOutputFile(QProcess::nullDevice());
  QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { log_ += process_.readAllStandardError(); });
}

ServerChild::~ServerChild() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  // A server that ignores SIGTERM for kPatienceMs is killed, so it does not outlive the test.
  if (!process_.waitForFinished(kPatienceMs)) {
    process_.kill();
    process_.waitForFinished(kPatienceMs);
  }
}

bool ServerChild::Start(quint16 port) {
  log_.clear();
  process_.setArguments(
      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port)});
  process_.start();
  if (!process_.waitForStarted(kPatienceMs)) return false;
  const QByteArray listening = "listening on 127.0.0.1:";
  const bool said = WaitFor(
      [&] {
        const qsizetype at = log_.indexOf(listening);
        return (at >= 0 && log_.indexOf('\n', at) >= 0) || process_.state() == QProcess::NotRunning;
      },
      kPatienceMs);
  const qsizetype at = log_.indexOf(listening);
  if (!said || at < 0) return false;
  const qsizetype from = at + listening.size();
  // toUShort() gives 0 for text that is no port number, which the return turns into false.
  port_ = log_.mid(from, log_.indexOf('\n', from) - from).toUShort();
  return port_ != 0;
}

void ServerChild::Kill() {
  process_.kill();  // SIGKILL to the child's PID
  process_.waitForFinished(kPatienceMs);
}

bool ServerChild::WaitForLog(const QByteArray& text) const {
  return WaitFor([&] { return log_.contains(text); }, kPatienceMs);
}

}  // namespace kestrovia::testing
