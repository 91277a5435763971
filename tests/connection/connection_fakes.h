/*
 * Test doubles for the network, the window and the timer, driven synchronously by the test.
 * Connected, Lost and Receive play the network and call straight into `events`, so the listener
 * has finished by the time they return. `events` must therefore point to a listener before any
 * state change or arriving bytes.
 */
#pragma once
// A TCP client that behaves as the connection expects of a real one (state
// changes raised within the calls that cause them), and a window that
// records what it is asked to do.
#include <stdexcept>
#include <vector>

#include "connection/chat_window.h"
#include "connection/idle_timer.h"
#include "connection/tcp_client.h"

namespace kestrovia::testing {

class ScriptedTcpClient : public ITcpClient {
 public:
  ITcpClientEvents* events = nullptr;
  Bytes host = "localhost", port = "4555";
  std::vector<Bytes> sent;
  Bytes inbox;
  bool active = false;
  TTCPClientState state = csClosed;

  void SetHost(const Bytes& h) override { host = h; }
  void SetPort(const Bytes& p) override { port = p; }
  void SetActive(bool on) override {
    if (on == active) return;
    if (on) {
      active = true;
      // Thrown with `active` already true and the state still csClosed, so another SetActive(true)
      // returns early until SetActive(false) has run.
      if (host.empty()) throw std::runtime_error("Host not set");
      Change(csConnecting);
    } else {
      if (state != csClosed) Change(csClosed);  // raised while Active still reads true
      active = false;
    }
  }
  bool Active() const override { return active; }
  TTCPClientState State() const override { return state; }
  Bytes TakeReceived() override { return std::exchange(inbox, {}); }
  void Send(BytesView data) override { sent.emplace_back(data); }

  // What the network does:
  void Connected() { Change(csConnected); }
  // Leaves `active` true; a later SetActive(false) finds the state closed and raises no second
  // close.
  void Lost() { Change(csClosed); }
  void Receive(const Bytes& bytes) {
    inbox += bytes;
    events->OnDataAvailable();
  }

 private:
  void Change(TTCPClientState next) {
    // Stored before the event, so a handler that asks State() gets the new one.
    const auto old = std::exchange(state, next);
    events->OnStateChange(old, next);
  }
};

struct LogLine {
  Bytes text;
  std::int32_t color;
  bool operator==(const LogLine&) const = default;
};

class RecordingWindow : public IChatWindow {
 public:
  std::vector<LogLine> log;
  // A marker that tells an untouched list from an emptied one.
  std::vector<Bytes> users{"old"};
  Bytes input;
  std::vector<std::pair<Bytes, Bytes>> notified;
  int attention = 0;

  void AddLogLine(BytesView text, std::int32_t color) override { log.push_back({Bytes(text), color}); }
  void ClearUserList() override { users.clear(); }
  void ReplaceUserList(std::vector<Bytes> nicks) override { users = std::move(nicks); }
  Bytes InputLine() const override { return input; }
  void ClearInputLine() override { input.clear(); }
  void NotifyChatLine(BytesView nick, BytesView text) override { notified.emplace_back(nick, text); }
  void AttractAttention() override { ++attention; }
};

class ManualTimer : public IIdleTimer {
 public:
  // -1 means stopped. Nothing fires by itself: the test calls the timeout handler.
  int armed_ms = -1;
  void Restart(int ms) override { armed_ms = ms; }
  void Stop() override { armed_ms = -1; }
};

}  // namespace kestrovia::testing
