/*
 * Sorts a client's frames into call-ups, identifications and chat, and replaces control bytes in
 * text to be relayed. The frame check and the classifier rest on the same two parsers, so a new
 * kind of frame has to be added to both.
 */
#include "server/client_message.h"

#include <algorithm>

#include "protocol/codec.h"

namespace kestrovia::server {

bool IsClientFrame(BytesView frame) { return ParseChatFrame(frame) || ParseCallUpFrame(frame); }

bool ClientFrameMayStart(BytesView start) {
  // A call-up frame's colour field is empty.
  return (start.size() > 1 && start[1] == kFieldSeparator) || StreamDecoder::ChatFrameMayStart(start);
}

ClientMessage ClassifyClientMessage(BytesView message) {
  ClientMessage result;
  if (message.size() < 2 || message.front() != kFrameBar || message.back() != kFrameBar) return result;
  if (const auto target = ParseCallUpFrame(message)) {
    result.kind = ClientMessage::Kind::kCallUp;
    result.target = *target;
    return result;
  }
  const auto frame = ParseChatFrame(message);
  if (!frame) return result;
  // Identification has the form of a chat frame: the same word sent with a colour other than 0 is
  // ordinary chat.
  if (frame->color == 0 && frame->text == kIdentificationWord) {
    result.kind = ClientMessage::Kind::kIdentification;
    result.nick = frame->nick;
    return result;
  }
  result.kind = ClientMessage::Kind::kChat;
  result.color = frame->color;
  result.nick = frame->nick;
  result.text = frame->text;
  return result;
}

Bytes RelayedText(BytesView text) {
  Bytes out(text);
  // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there,
  // below 0x20, and turn into '?'.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }, '?');
  return out;
}

}  // namespace kestrovia::server
