#pragma once
// A network of the test's own, where a peer machine can vanish as if its
// cable were pulled: what is sent to it goes out and is lost, no FIN, no
// RST, no error from the sender's own kernel. Loopback on the shared machine
// cannot show that. Everything runs in a child process with a network
// namespace of its own (and a user namespace when not run as root), so the
// machine's own network is never touched.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "protocol/bytes.h"

namespace kestrovia::server::testing {

// `body` run in a child inside a private network whose loopback is up; the
// child starts at once, so that several runs can go on side by side.
class PrivateNetworkRun {
 public:
  explicit PrivateNetworkRun(const std::function<std::string()>& body);
  PrivateNetworkRun(const PrivateNetworkRun&) = delete;
  PrivateNetworkRun& operator=(const PrivateNetworkRun&) = delete;
  ~PrivateNetworkRun();

  // Waits for the body and returns what it returned (by convention empty
  // when all went well, else what went wrong). Nothing when this machine
  // gives no private network; the reason is in `why`.
  std::optional<std::string> Result(std::string& why);

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
  std::string error_;
};

inline std::optional<std::string> RunInPrivateNetwork(const std::function<std::string()>& body, std::string& why) {
  return PrivateNetworkRun(body).Result(why);
}

// Another machine on a virtual cable, with a network of its own: this end
// is kLocalAddress, the peer kPeerAddress. Only inside RunInPrivateNetwork.
class PeerMachine {
 public:
  static constexpr const char* kLocalAddress = "10.73.0.1";
  static constexpr const char* kPeerAddress = "10.73.0.2";

  PeerMachine();
  PeerMachine(const PeerMachine&) = delete;
  PeerMachine& operator=(const PeerMachine&) = delete;
  ~PeerMachine();

  // Empty when the machine and its cable are up, else what failed.
  const std::string& Error() const { return error_; }
  // The peer connects to `port` at kLocalAddress, sends `bytes` and holds
  // the connection. Returns an error text, empty on success.
  std::string ConnectAndSend(std::uint16_t port, BytesView bytes);
  // The peer's machine is gone: whatever comes for it is lost unanswered.
  std::string Vanish();

 private:
  std::string Ask(const std::string& request);

  pid_t pid_ = -1;
  int to_peer_ = -1;
  int from_peer_ = -1;
  std::string error_;
};

}  // namespace kestrovia::server::testing
