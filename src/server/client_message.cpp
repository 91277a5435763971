#include "server/client_message.h"

#include <algorithm>

#include "protocol/codec.h"

namespace kestrovia::server {

std::optional<BytesView> ParseCallUpFrame(BytesView message) {
  if (message.size() < 3 || message[0] != kFrameBar || message[1] != kFieldSeparator ||
      message.back() != kFrameBar) {
    return std::nullopt;
  }
  const BytesView fields = message.substr(2, message.size() - 3);
  const auto separator = fields.find(kFieldSeparator);
  if (separator == BytesView::npos || fields.substr(separator + 1) != kCallUpCommand) return std::nullopt;
  return fields.substr(0, separator);
}

bool IsClientFrame(BytesView frame) { return ParseChatFrame(frame) || ParseCallUpFrame(frame); }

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

Bytes NormalizeNick(BytesView nick) {
  Bytes out(nick);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == kNickEnd || c == kUserListMark; }, '?');
  return out;
}

Bytes BuildUserList(const std::vector<BytesView>& nicks) {
  std::size_t size = 2;
  for (const auto nick : nicks) size += nick.size() + 1;
  Bytes out;
  out.reserve(size);
  out.push_back(kUserListMark);
  for (const auto nick : nicks) {
    out.append(nick);
    out.push_back(kNickEnd);
  }
  out.push_back(kUserListMark);
  return out;
}

Bytes BuildCallUpNotice(BytesView from_nick) {
  Bytes out(kCallUpPrefix);
  out.append(from_nick);
  return out;
}

}  // namespace kestrovia::server
