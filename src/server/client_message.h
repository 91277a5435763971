#pragma once
// What the server makes of one message cut from a client's stream, and the
// messages it builds for clients. Pure functions; no state, no I/O.
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/bytes.h"

namespace kestrovia::server {

struct ClientMessage {
  enum class Kind { kIgnored, kIdentification, kChat, kCallUp };
  Kind kind = Kind::kIgnored;
  std::int32_t color = 0;  // kChat
  BytesView nick;          // kIdentification: the nick claimed
  BytesView text;          // kChat
  BytesView target;        // kCallUp
};

// "|$" target "$CallUp|": the target, cut like any field. Its empty colour
// field makes it fail as a chat frame, so it is recognised by shape.
std::optional<BytesView> ParseCallUpFrame(BytesView message);

// The frame check for a client's StreamDecoder: chat, identification and
// call-up frames are frames; any other "|...|" span is skipped.
bool IsClientFrame(BytesView frame);

// Only a whole frame counts: bytes handed on without their closing bar (an
// unfinished message over the held limit) are ignored. Views point into
// `message`.
ClientMessage ClassifyClientMessage(BytesView message);

// 0x80 and 0xF0 end a nick and the whole list in a user list, so a nick
// holding them would corrupt every client's list. They become '?', the byte
// the code page gives to characters it cannot show.
Bytes NormalizeNick(BytesView nick);

// 0xF0, each nick followed by 0x80, 0xF0.
Bytes BuildUserList(const std::vector<BytesView>& nicks);

// "CallUp:" and the nick of the one who knocked.
Bytes BuildCallUpNotice(BytesView from_nick);

}  // namespace kestrovia::server
