/*
 * Builds and takes apart the byte strings of the chat protocol. A received message goes through
 * RecognizeRead first, which strips a call-up prefix and picks a kind from what remains;
 * ParseChatFrame or ParseUserList then cuts that remainder into fields. ParseColor decides whether
 * a frame is valid, and ColorFieldMayConvert applies the same grammar to an incomplete field, so
 * the two must change together. Results typed as BytesView point into the input and live no longer
 * than it does.
 */
#include "protocol/codec.h"

#include <algorithm>
#include <limits>

namespace kestrovia {
namespace {

// Replaces only from the old end of `out`, so the frame's own opening bar survives. An offset is
// kept instead of an iterator because the append may reallocate.
void AppendEscapingBars(Bytes& out, BytesView field) {
  const auto begin = out.size();
  out.append(field);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(begin), out.end(), kFrameBar, kBrokenBar);
}

// The field up to the first `separator` (all of `rest` when absent, then the
// field is empty); drops the field and one more byte from `rest`.
BytesView CutField(BytesView& rest, char separator) {
  // "ab$c" gives "ab" and leaves "c"; "abc" gives an empty field and leaves "bc".
  const auto at = rest.find(separator);
  const BytesView field = at == BytesView::npos ? BytesView{} : rest.substr(0, at);
  rest.remove_prefix(std::min(rest.size(), field.size() + 1));
  return field;
}

}  // namespace

Bytes BuildChatFrame(std::int32_t color, BytesView nick, BytesView text) {
  Bytes out;
  // 16 covers two bars, two separators and the longest colour, "-2147483648" with 11 characters.
  out.reserve(nick.size() + text.size() + 16);
  out.push_back(kFrameBar);
  out.append(std::to_string(color));
  out.push_back(kFieldSeparator);
  AppendEscapingBars(out, nick);
  out.push_back(kFieldSeparator);
  AppendEscapingBars(out, text);
  out.push_back(kFrameBar);
  return out;
}

Bytes BuildCallUpFrame(BytesView target, BytesView command) {
  Bytes out;
  out.reserve(target.size() + command.size() + 4);
  out.push_back(kFrameBar);
  out.push_back(kFieldSeparator);
  AppendEscapingBars(out, target);
  out.push_back(kFieldSeparator);
  AppendEscapingBars(out, command);
  out.push_back(kFrameBar);
  return out;
}

std::optional<BytesView> ParseCallUpFrame(BytesView message) {
  // The minimum of three bytes also keeps the subtraction below from wrapping around.
  if (message.size() < 3 || message[0] != kFrameBar || message[1] != kFieldSeparator || message.back() != kFrameBar) {
    return std::nullopt;
  }
  const BytesView fields = message.substr(2, message.size() - 3);
  const auto separator = fields.find(kFieldSeparator);
  // The cut is at the first "$" and the remainder must equal the command exactly, so a target that
  // contains "$" is not recognised. An empty target, "|$$CallUp|", gives an empty view, not
  // nullopt.
  if (separator == BytesView::npos || fields.substr(separator + 1) != kCallUpCommand) return std::nullopt;
  return fields.substr(0, separator);
}

std::optional<std::int32_t> ParseColor(BytesView field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) {
    negative = field[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < field.size() && (field[i] == 'x' || field[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < field.size() && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Reached by "", "-" and "0x" alike.
  if (i == field.size()) return std::nullopt;  // no digits at all

  if (hex) {
    std::uint32_t value = 0;
    int significant = 0;
    for (; i < field.size(); ++i) {
      const int digit = HexDigit(field[i]);
      if (digit < 0) return std::nullopt;
      // Leading zeros do not count: "0x00FFFFFFFF" has eight significant digits and gives -1.
      if (significant > 0 || digit != 0) ++significant;
      if (significant > 8) return std::nullopt;
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    // Negated as unsigned, where wrapping is defined: "-x1" becomes 0xFFFFFFFF, which is -1.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
  }

  // Accumulate as a magnitude so that the smallest 32-bit value fits.
  constexpr std::int64_t kLimitPositive = std::numeric_limits<std::int32_t>::max();
  // "-2147483648" converts while "2147483648" does not.
  const std::int64_t limit = negative ? kLimitPositive + 1 : kLimitPositive;
  std::int64_t magnitude = 0;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Checked after each digit, so the magnitude stays far inside 64 bits however long the field
    // is.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Differs from ParseColor in accepting a start that has no digits yet: "", "-" and "0x" give true
// here and fail there.
bool ColorFieldMayConvert(BytesView start) {
  std::size_t i = 0;
  while (i < start.size() && start[i] == ' ') ++i;
  bool negative = false;
  if (i < start.size() && (start[i] == '-' || start[i] == '+')) {
    negative = start[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < start.size() && (start[i] == 'x' || start[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i < start.size() && start[i] == '0') {
    if (i + 1 == start.size()) return true;  // "0", or the start of "0x"
    if (start[i + 1] == 'x' || start[i + 1] == 'X') {
      hex = true;
      i += 2;
    }
  }
  if (hex) {
    int significant = 0;
    for (; i < start.size(); ++i) {
      const int digit = HexDigit(start[i]);
      if (digit < 0) return false;
      if (significant > 0 || digit != 0) ++significant;
      if (significant > 8) return false;
    }
    return true;
  }
  constexpr std::int64_t kLimitPositive = std::numeric_limits<std::int32_t>::max();
  const std::int64_t limit = negative ? kLimitPositive + 1 : kLimitPositive;
  std::int64_t magnitude = 0;
  for (; i < start.size(); ++i) {
    const char c = start[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    // Further digits can only make the magnitude larger, so the field is lost for good.
    if (magnitude > limit) return false;
  }
  return true;
}

// "|255$Eva$hi|" gives 255, "Eva" and "hi". With the second "$" missing, CutField still drops a
// byte: "|5$abc|" has an empty nick and the text "bc".
std::optional<ChatFrame> ParseChatFrame(BytesView read) {
  BytesView rest = read.substr(std::min<std::size_t>(1, read.size()));
  const auto color = ParseColor(CutField(rest, kFieldSeparator));
  if (!color) return std::nullopt;
  ChatFrame frame;
  frame.color = *color;
  frame.nick = CutField(rest, kFieldSeparator);
  // Only the bar ends the text, so a "$" inside it is kept; without a bar the text is empty.
  const auto bar = rest.find(kFrameBar);
  frame.text = bar == BytesView::npos ? BytesView{} : rest.substr(0, bar);
  return frame;
}

std::vector<Bytes> ParseUserList(BytesView read) {
  BytesView rest = read.substr(std::min<std::size_t>(1, read.size()));
  std::vector<Bytes> nicks;
  // One nick per nick end, plus what follows the last one.
  nicks.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), kNickEnd)) + 1);
  bool first = true;
  for (;;) {
    const auto at = rest.find(kNickEnd);
    if (at == BytesView::npos) {
      // No nick end left: the cut rule gives one empty nick per remaining
      // byte, except a closing 0xF0 that is the last byte. Counted at once, so
      // that a long list without separators stays linear.
      std::size_t empties = rest.size() - (!rest.empty() && rest.back() == kUserListMark ? 1 : 0);
      // A bare 0xF0, or 0xF0 0xF0, still gives one empty nick.
      if (first && empties == 0) empties = 1;
      // After the nick "a", a remainder of "xy" and 0xF0 adds two empty nicks.
      nicks.resize(nicks.size() + empties);
      return nicks;
    }
    nicks.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
    first = false;
    // A lone 0xF0 after a nick end is the list's close, not another nick.
    if (rest.empty() || (rest.size() == 1 && rest[0] == kUserListMark)) return nicks;
  }
}

// Nicks go in unchanged, so they should have passed NickForUserList first. An empty vector gives
// 0xF0 0xF0, which ParseUserList reads as one empty nick.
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

// Each replacement is byte for byte, so the length stays the same.
Bytes NickForUserList(BytesView nick) {
  Bytes out(nick);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == kNickEnd || c == kFrameBar; }, '?');
  if (!out.empty() && out[0] == kUserListMark) out[0] = '?';
  return out;
}

RecognizedRead RecognizeRead(BytesView read) {
  RecognizedRead result;
  BytesView text = read;
  const auto colon = read.find(':');
  // The command must be all that stands before the first colon, in this exact case. The cut below
  // uses the length of kCallUpPrefix, so both constants must change together.
  if (colon != BytesView::npos && read.substr(0, colon) == kCallUpCommand) {
    result.call_up = true;
    text = read.substr(kCallUpPrefix.size());
    result.call_up_nick = text;
  }
  result.rest = text;
  // Needs the whole remainder to match; one extra byte makes it kIgnored. The two kinds below look
  // at the first byte alone, so a kChatFrame may still fail in ParseChatFrame.
  if (text == kIdentificationWord) {
    result.kind = RecognizedRead::Kind::kIdentificationRequest;
  } else if (!text.empty() && text[0] == kFrameBar) {
    result.kind = RecognizedRead::Kind::kChatFrame;
  } else if (!text.empty() && text[0] == kUserListMark) {
    result.kind = RecognizedRead::Kind::kUserList;
  }
  return result;
}

// RecognizeRead undoes this: "CallUp:Eva" gives back the nick "Eva".
Bytes BuildCallUpNotice(BytesView from_nick) {
  Bytes out(kCallUpPrefix);
  out.append(from_nick);
  return out;
}

}  // namespace kestrovia
