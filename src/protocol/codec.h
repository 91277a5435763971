#pragma once
// The chat wire format: building the frames the client sends and cutting the
// messages it receives into fields. Pure functions; no state, no I/O.
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/bytes.h"

namespace kestrovia {

inline constexpr char kFrameBar = '|';
inline constexpr char kFieldSeparator = '$';
inline constexpr char kUserListMark = static_cast<char>(0xF0);
inline constexpr char kNickEnd = static_cast<char>(0x80);
inline constexpr char kBrokenBar = static_cast<char>(0xA6);  // "¦" in Windows-1250
inline constexpr BytesView kIdentificationWord = "identification";
inline constexpr BytesView kCallUpCommand = "CallUp";
inline constexpr BytesView kCallUpPrefix = "CallUp:";

// "|" colour "$" nick "$" text "|". A "|" inside nick or text would end the
// frame early for every receiver, so it goes out as the broken bar "¦".
Bytes BuildChatFrame(std::int32_t color, BytesView nick, BytesView text);
// "|$" target "$" command "|", with the same treatment of "|".
Bytes BuildCallUpFrame(BytesView target, BytesView command);
// The server's side: "|$" target "$CallUp|" gives the target, cut like any
// field. Its empty colour field makes it fail as a chat frame, so it is
// recognised by shape.
std::optional<BytesView> ParseCallUpFrame(BytesView message);

struct ChatFrame {
  std::int32_t color = 0;
  BytesView nick;
  BytesView text;
};

// Colour field to number: leading spaces, optional sign, then decimal digits
// (signed 32-bit range) or hexadecimal digits after x / 0x (at most eight
// significant digits, taken as a 32-bit pattern). Anything else fails.
std::optional<std::int32_t> ParseColor(BytesView field);

// Whether bytes that begin a colour field (its "$" not come yet) may still
// go on to a field that converts: false once a byte rules that out ("12 ",
// "1a", a decimal past the 32-bit range, a ninth hexadecimal digit).
bool ColorFieldMayConvert(BytesView start);

// `read` starts with "|". Empty optional on a colour conversion failure.
// The views point into `read`.
std::optional<ChatFrame> ParseChatFrame(BytesView read);

// `read` starts with 0xF0. Always at least one nick; empty ones and
// duplicates kept, in order.
std::vector<Bytes> ParseUserList(BytesView read);
// The server's side: 0xF0, each nick followed by 0x80, 0xF0.
Bytes BuildUserList(const std::vector<BytesView>& nicks);

// The nick as a user list carries it whole: each 0x80 and "|" (which would
// end the nick or the list early) and a 0xF0 at its start (which may read as
// the list's close) become '?', the
// byte the code page gives to characters it cannot show. Everything else,
// 0xF0 inside the nick included, is kept.
Bytes NickForUserList(BytesView nick);

// How one read is recognised: an optional call-up notice first, then exactly
// one of the other kinds for what remains.
struct RecognizedRead {
  enum class Kind { kIgnored, kIdentificationRequest, kChatFrame, kUserList };
  bool call_up = false;
  BytesView call_up_nick;  // the remainder after "CallUp:"
  Kind kind = Kind::kIgnored;
  BytesView rest;  // what the kind applies to
};
RecognizedRead RecognizeRead(BytesView read);
// The server's side: "CallUp:" and the nick of the one who knocked.
Bytes BuildCallUpNotice(BytesView from_nick);

}  // namespace kestrovia
