#pragma once
// The chat connection: opens, reopens and closes the connection, sends the
// user's frames while connected and turns what the server sends into log
// lines, user-list replacements and call-up notices.
#include <cstdint>
#include <functional>
#include <string_view>

#include "connection/chat_window.h"
#include "connection/idle_timer.h"
#include "connection/local_time_text.h"
#include "connection/tcp_client.h"
#include "protocol/stream_decoder.h"
#include "settings/options.h"

namespace kestrovia {

inline constexpr std::int32_t kCallUpNoticeColor = 0x808080;
// How long a held message waits for more bytes before it is shown as far as
// it goes: one that is whole unless more of it follows (a call-up, the
// server's request, a list) only briefly, since a server writes each message
// whole; one that lacks its rest (a frame's text) a second.
inline constexpr int kQuietMessageMs = 100;
inline constexpr int kHeldMessageTimeoutMs = 1000;

class ChatConnection : public ITcpClientEvents {
 public:
  ChatConnection(ITcpClient& client, IChatWindow& window, IIdleTimer& idle_timer,
                 std::function<Bytes()> time_text = LocalTimeText);

  // The options the connection reads. nullptr once they are released: from
  // then on network events are dropped.
  void SetOptions(const TOptions* options) { options_ = options; }

  // Told of every received message that is dropped, and of every error that
  // ends the handling of one: for a trace, never for the user. `what` says
  // why, `message` is the message as received.
  using ErrorReport = std::function<void(std::string_view what, BytesView message)>;
  void SetErrorReport(ErrorReport report) { report_ = std::move(report); }

  // Host and port from the options, then activate. Throws what the client throws.
  void ConnectAtStart();
  void Reconnect();
  void Disconnect();

  void OnStateChange(TTCPClientState old_state, TTCPClientState new_state) override;
  void OnDataAvailable() override;
  // The idle timer fired: show what is held as far as it goes.
  void OnIdleTimeout();

  void ProcessIncoming(BytesView text);
  // What the user sends; each goes out only while connected.
  void SendInputLine();
  // Announces the options' nick, as the answer to the server's request does.
  void SendIdentification();
  // Knocks on `target`: the server passes a call-up notice on to that user.
  void SendCallUp(BytesView target);

 private:
  void SendChatFrame(std::int32_t color, BytesView nick, BytesView text);
  void DispatchRead(BytesView read);
  void DispatchSafely(BytesView read);
  void Report(std::string_view what, BytesView message) const;

  ITcpClient& client_;
  IChatWindow& window_;
  IIdleTimer& idle_timer_;
  std::function<Bytes()> time_text_;
  ErrorReport report_;
  const TOptions* options_ = nullptr;
  StreamDecoder decoder_;
  StreamDecoder::Sink sink_;
};

}  // namespace kestrovia
