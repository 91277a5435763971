/*
 * Turns single reads of a connection into waits for a whole message, a marker or the close. The
 * waiting loops call ReadOnce, which the concrete client supplies, and fix one deadline at the
 * start, so that each further read is given only the time left.
 */
#include "message_reader.h"

#include "protocol/codec.h"

namespace kestrovia::server::testing {

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  // The cast drops fractions: with 0.9 ms left the result is already 0.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::optional<Bytes> MessageReader::Next(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (messages_.empty()) {
    const ReadResult r = ReadOnce(RemainingMs(deadline));
    // A timeout with time still left is not the end; the loop reads again.
    if (r == ReadResult::kClosed || (r == ReadResult::kTimeout && RemainingMs(deadline) == 0)) return std::nullopt;
  }
  Bytes message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

std::optional<std::vector<Bytes>> MessageReader::Until(BytesView marker, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::vector<Bytes> before;
  for (;;) {
    auto message = Next(std::chrono::milliseconds(RemainingMs(deadline)));
    if (!message) return std::nullopt;
    // The marker has left the queue too, so a later call starts behind it.
    if (*message == marker) return before;
    before.push_back(std::move(*message));
  }
}

bool MessageReader::WaitClosed() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    const ReadResult r = ReadOnce(RemainingMs(deadline));
    if (r == ReadResult::kClosed) return true;
    if (r == ReadResult::kTimeout && RemainingMs(deadline) == 0) return false;
  }
}

void ChatClient::Identify(BytesView nick) { Send(BuildChatFrame(0, nick, kIdentificationWord)); }

bool ChatClient::ClosedByServer() {
  // A close shows only behind the bytes sent before it, so reading goes on until a read finds
  // nothing or the close.
  for (;;) {
    const ReadResult r = ReadOnce(0);
    if (r == ReadResult::kClosed) return true;
    if (r == ReadResult::kTimeout) return false;
  }
}

}  // namespace kestrovia::server::testing
