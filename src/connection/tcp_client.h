#pragma once
// What the chat connection needs of a TCP client. Implementations raise their
// events on the user-interface thread and never block.
#include "protocol/bytes.h"

namespace kestrovia {

enum TTCPClientState { csClosed = 0, csConnecting = 1, csConnected = 2 };

class ITcpClientEvents {
 public:
  virtual ~ITcpClientEvents() = default;
  // Raised for every change of state. A failed attempt and a lost connection
  // both end in csClosed with Active() still true.
  virtual void OnStateChange(TTCPClientState old_state, TTCPClientState new_state) = 0;
  // Raised after received bytes were buffered (possibly with nothing new).
  virtual void OnDataAvailable() = 0;
};

class ITcpClient {
 public:
  virtual ~ITcpClient() = default;
  // Accepted while inactive; the next activation uses them.
  virtual void SetHost(const Bytes& host) = 0;
  virtual void SetPort(const Bytes& port) = 0;
  // true: starts one attempt and returns at once, after raising the change to
  // csConnecting. Throws std::runtime_error("Host not set") for an empty host.
  // false: ends the connection or attempt; queued bytes go out first.
  virtual void SetActive(bool active) = 0;
  virtual bool Active() const = 0;
  virtual TTCPClientState State() const = 0;
  // Every byte received and not yet taken; leaves the buffer empty.
  virtual Bytes TakeReceived() = 0;
  // Takes the whole string, never blocks; what the network cannot take at
  // once is queued and sent in order.
  virtual void Send(BytesView data) = 0;
};

}  // namespace kestrovia
