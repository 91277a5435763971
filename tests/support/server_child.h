#pragma once
// The real kestrovia-server as a child process of a test that runs a Qt
// event loop: its log is read as it comes, and every wait keeps the loop
// turning so that the clients in the same process go on working meanwhile.
#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace kestrovia::testing {

// How long one expected event may take: generous for sanitizer builds on a
// loaded machine; nothing waits this long when things work.
inline constexpr int kPatienceMs = 60000;

class ServerChild {
 public:
  ServerChild();
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;
  // Stops the server with SIGTERM (SIGKILL when it does not end).
  ~ServerChild();

  // Starts the server on 127.0.0.1 and the given port (0: the system picks
  // one) and waits for its "listening on" line; false when it ended or
  // said nothing of the kind in time.
  bool Start(quint16 port = 0);
  quint16 Port() const { return port_; }
  // Ends the server with SIGKILL, as a crash or a power cut would: nothing
  // closes the clients' connections politely.
  void Kill();

  const QByteArray& Log() const { return log_; }
  // Waits while the event loop runs until the log holds `text`.
  bool WaitForLog(const QByteArray& text) const;

 private:
  QProcess process_;
  QByteArray log_;
  quint16 port_ = 0;
};

}  // namespace kestrovia::testing
