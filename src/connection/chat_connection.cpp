/*
 * Moves text between the TCP client and the window. Received bytes run from OnDataAvailable into
 * the stream decoder, which calls sink_ for what it hands on; DispatchSafely, DispatchRead and
 * ProcessIncoming then turn that into log lines, a user list or an identification reply. The idle
 * timer and a close push out what the decoder still holds. Options have to be set before
 * ConnectAtStart, and received data is dropped while there are none.
 */
#include "connection/chat_connection.h"

#include <exception>
#include <string>
#include <utility>

#include "protocol/codec.h"

namespace kestrovia {

// sink_ captures this, so the object must stay where it was built; client, window and timer are
// held by reference and must outlive it.
ChatConnection::ChatConnection(ITcpClient& client, IChatWindow& window, IIdleTimer& idle_timer,
                               std::function<Bytes()> time_text)
    : client_(client),
      window_(window),
      idle_timer_(idle_timer),
      time_text_(std::move(time_text)),
      sink_([this](BytesView message) { DispatchSafely(message); }) {}

void ChatConnection::ConnectAtStart() {
  client_.SetHost(options_->Address);
  client_.SetPort(std::to_string(options_->Port));
  client_.SetActive(true);
}

// Uses the host and port last given to the client; options changed since then are not read here.
void ChatConnection::Reconnect() {
  client_.SetActive(false);
  client_.SetActive(true);
}

void ChatConnection::Disconnect() {
  client_.SetActive(false);
  window_.ClearUserList();
}

void ChatConnection::OnStateChange(TTCPClientState /*old_state*/, TTCPClientState new_state) {
  if (new_state != csClosed) {
    decoder_.Reset();  // a new connection starts a new stream
    return;
  }
  if (options_) {
    // What arrived before the close still counts; an unfinished message is
    // handled as it stands.
    OnDataAvailable();
    decoder_.Flush(sink_);
  }
  // Comes after OnDataAvailable, which may just have restarted the timer.
  idle_timer_.Stop();
  decoder_.Reset();
  // Active() still true means a failed attempt or a lost connection; Disconnect clears the list
  // itself.
  if (client_.Active()) window_.ClearUserList();
}

void ChatConnection::OnDataAvailable() {
  // Taken before the options check, so bytes that arrive without options still leave the client's
  // buffer.
  const Bytes read = client_.TakeReceived();
  if (read.empty() || !options_) return;
  decoder_.Feed(read, sink_);
  // A read that leaves a message held starts the wait anew, so the timeout counts silence since
  // the last bytes, not the age of the message.
  switch (decoder_.Lacks()) {
    case StreamDecoder::Lack::kEnd:
      idle_timer_.Restart(kQuietMessageMs);
      break;
    case StreamDecoder::Lack::kRest:
      idle_timer_.Restart(kHeldMessageTimeoutMs);
      break;
    case StreamDecoder::Lack::kNothing:
      idle_timer_.Stop();
      break;
  }
}

void ChatConnection::OnIdleTimeout() {
  if (options_) decoder_.Pause(sink_);
}

void ChatConnection::DispatchSafely(BytesView read) {
  // An error while one message is handled ends that message only; the
  // connection and the messages after it go on.
  try {
    DispatchRead(read);
  } catch (const std::exception& error) {
    Report(error.what(), read);
  } catch (...) {
    Report("unknown error", read);
  }
}

void ChatConnection::Report(std::string_view what, BytesView message) const {
  if (report_) report_(what, message);
}

void ChatConnection::DispatchRead(BytesView read) {
  if (read.empty() || !options_) return;
  const RecognizedRead recognized = RecognizeRead(read);
  if (recognized.call_up) {
    // A \x escape swallows every hexadecimal digit that follows it; here the "i" and the "s" end
    // the two escapes, which a changed text must also ensure.
    Bytes line = "U\x9eivatel ";  // "Uživatel " in Windows-1250
    line.append(recognized.call_up_nick);
    line.append(" Na v\xe1s klepe");  // " Na vás klepe"
    window_.AddLogLine(line, kCallUpNoticeColor);
    window_.AttractAttention();
  }
  if (recognized.kind == RecognizedRead::Kind::kIdentificationRequest) {
    SendIdentification();
  } else if (recognized.kind != RecognizedRead::Kind::kIgnored) {
    ProcessIncoming(recognized.rest);
  } else if (!recognized.call_up) {
    // "CallUp:Eva" is kIgnored too, but its notice was shown, so there is no drop to report.
    Report("ignored: no message of the chat", read);
  }
}

void ChatConnection::ProcessIncoming(BytesView text) {
  if (text.empty() || !options_) return;
  if (text[0] == kFrameBar) {
    const auto frame = ParseChatFrame(text);
    if (!frame) {
      Report("chat frame refused: its colour does not convert", text);
      return;
    }
    Bytes line;
    line.reserve(frame->nick.size() + frame->text.size() + 16);
    if (options_->WriteTime) {
      line.push_back('[');
      line.append(time_text_());
      line.append("] ");
    }
    line.push_back('<');
    line.append(frame->nick);
    line.append("> ");
    line.append(frame->text);
    window_.AddLogLine(line, frame->color);
    window_.NotifyChatLine(frame->nick, frame->text);
  } else if (text[0] == kUserListMark) {
    window_.ReplaceUserList(ParseUserList(text));
  }
}

void ChatConnection::SendChatFrame(std::int32_t color, BytesView nick, BytesView text) {
  if (client_.State() != csConnected) return;
  client_.Send(BuildChatFrame(color, nick, text));
}

void ChatConnection::SendInputLine() {
  if (!options_) return;
  const Bytes line = window_.InputLine();
  if (line.empty()) return;
  // A line that cannot go out stays in the input line instead of being lost.
  if (client_.State() != csConnected) return;
  SendChatFrame(options_->Color, options_->Nick, line);
  // Cleared last, so an exception while sending leaves the line in place.
  window_.ClearInputLine();
}

// With the nick "Eva" this sends "|0$Eva$identification|".
void ChatConnection::SendIdentification() {
  if (options_) SendChatFrame(0, options_->Nick, kIdentificationWord);
}

// For "Eva" this sends "|$Eva$CallUp|", which names the user called and not the caller.
void ChatConnection::SendCallUp(BytesView target) {
  if (client_.State() != csConnected) return;
  client_.Send(BuildCallUpFrame(target, kCallUpCommand));
}

}  // namespace kestrovia
