#pragma once
// What the server makes of one message cut from a client's stream. Pure
// functions; no state, no I/O. The messages it builds for clients are in
// protocol/codec.h.
#include <cstdint>
#include <optional>

#include "protocol/bytes.h"
#include "protocol/stream_decoder.h"

namespace kestrovia::server {

struct ClientMessage {
  enum class Kind { kIgnored, kIdentification, kChat, kCallUp };
  Kind kind = Kind::kIgnored;
  std::int32_t color = 0;  // kChat
  BytesView nick;          // kIdentification: the nick claimed
  BytesView text;          // kChat
  BytesView target;        // kCallUp
};

// The frame check for a client's StreamDecoder: chat, identification and
// call-up frames are frames; any other "|...|" span is skipped.
bool IsClientFrame(BytesView frame);
// Whether a span that starts so may still be one of those frames.
bool ClientFrameMayStart(BytesView start);
inline constexpr StreamDecoder::FrameRules kClientFrames{&IsClientFrame, &ClientFrameMayStart};

// Only a whole frame counts: bytes handed on without their closing bar (an
// unfinished message over the held limit) are ignored. Views point into
// `message`.
ClientMessage ClassifyClientMessage(BytesView message);

// A chat text as the server relays it: every C0 control byte and DEL
// becomes '?'. A raw client or a terminal would act on a CR, LF or escape
// inside a text, and show a line of the text's choosing as if it stood
// on its own (a forged server line, say); every other byte is kept.
Bytes RelayedText(BytesView text);

}  // namespace kestrovia::server
