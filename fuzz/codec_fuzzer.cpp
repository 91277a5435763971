// The codec's parsers against arbitrary reads, each next to a slow reference
// written apart from it, and building against parsing.
//
// Checked:
// - ParseColor of the whole input agrees with a reference built on strtoul /
//   strtoll: leading spaces, an optional sign, then decimal digits in the
//   signed 32-bit range, or hex digits after x / 0x with at most eight
//   significant ones taken as a 32-bit pattern; anything else fails;
// - ParseChatFrame agrees with the fields found by position (first "$",
//   second "$", next "|"); its views lie inside the read; the nick holds no
//   "$" and the text no "|";
// - ParseUserList agrees with the loop of the cut rule, one nick at a time,
//   and gives at least one nick, none holding 0x80;
// - RecognizeRead finds a notice exactly when the read starts with "CallUp:",
//   and hands on a tail of the read whose first byte decides the kind;
// - a chat frame built from any colour, nick and text parses back to them
//   (a "|" sent as the broken bar, the nick ending at its first "$"), is
//   recognised as a chat frame and passes the stream decoder whole; a
//   call-up frame never parses as a chat frame and gives its target back;
//   a call-up notice is recognised with its nick.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "protocol/codec.h"
#include "protocol/stream_decoder.h"

namespace kestrovia {
namespace {

std::optional<std::int32_t> ReferenceColor(BytesView field) {
  const Bytes s(field);
  std::size_t i = s.find_first_not_of(' ');
  if (i == Bytes::npos) return std::nullopt;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  Bytes digits = s.substr(i);
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.erase(0, 2);
    base = 16;
  } else if (digits.size() > 1 && (digits[0] == 'x' || digits[0] == 'X')) {
    digits.erase(0, 1);
    base = 16;
  }
  const char* allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(allowed) != Bytes::npos) return std::nullopt;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));  // keep one digit
  if (base == 16) {
    if (digits.size() > 8) return std::nullopt;
    auto pattern = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    if (negative) pattern = ~pattern + 1u;
    return static_cast<std::int32_t>(pattern);
  }
  if (digits.size() > 10) return std::nullopt;
  long long value = std::strtoll(digits.c_str(), nullptr, 10);
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

struct Fields {
  std::int32_t color = 0;
  Bytes nick;
  Bytes text;
};

// The fields of a read that starts with "|", found by position.
std::optional<Fields> ReferenceChatFrame(BytesView read) {
  const std::size_t first = read.find(kFieldSeparator, 1);
  if (first == BytesView::npos) return std::nullopt;  // no colour field at all
  const auto color = ReferenceColor(read.substr(1, first - 1));
  if (!color) return std::nullopt;
  Fields fields;
  fields.color = *color;
  const std::size_t second = read.find(kFieldSeparator, first + 1);
  // Without a second "$" the nick is empty and one more byte is dropped.
  const std::size_t text_from = second == BytesView::npos ? first + 2 : second + 1;
  if (second != BytesView::npos) fields.nick = read.substr(first + 1, second - first - 1);
  const std::size_t bar = text_from < read.size() ? read.find(kFrameBar, text_from) : BytesView::npos;
  if (bar != BytesView::npos) fields.text = read.substr(text_from, bar - text_from);
  return fields;
}

// The cut rule, one nick at a time, for a read that starts with 0xF0.
std::vector<Bytes> ReferenceUserList(BytesView read) {
  std::vector<Bytes> nicks;
  std::size_t at = 1;
  do {
    const std::size_t end = read.find(kNickEnd, at);
    nicks.emplace_back(end == BytesView::npos ? BytesView{} : read.substr(at, end - at));
    at = std::min(read.size(), end == BytesView::npos ? at + 1 : end + 1);
  } while (!(at == read.size() || (at + 1 == read.size() && read[at] == kUserListMark)));
  return nicks;
}

bool Inside(BytesView part, BytesView whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool IsTail(BytesView part, BytesView whole) {
  return part.size() <= whole.size() && part.data() + part.size() == whole.data() + whole.size();
}

// Reads are handed to the parsers only with their marker byte in front.
Bytes WithFirstByte(BytesView input, char first) {
  return !input.empty() && input[0] == first ? Bytes(input) : first + Bytes(input);
}

void CheckColor(BytesView input) { FUZZ_CHECK(ParseColor(input) == ReferenceColor(input)); }

void CheckChatFrame(BytesView input) {
  const Bytes read = WithFirstByte(input, kFrameBar);
  const auto frame = ParseChatFrame(read);
  const auto expected = ReferenceChatFrame(read);
  FUZZ_CHECK(frame.has_value() == expected.has_value());
  if (!frame) return;
  FUZZ_CHECK(frame->color == expected->color);
  FUZZ_CHECK(frame->nick == expected->nick);
  FUZZ_CHECK(frame->text == expected->text);
  FUZZ_CHECK(Inside(frame->nick, read) && Inside(frame->text, read));
  FUZZ_CHECK(frame->nick.find(kFieldSeparator) == BytesView::npos);
  FUZZ_CHECK(frame->text.find(kFrameBar) == BytesView::npos);
}

void CheckUserList(BytesView input) {
  const Bytes read = WithFirstByte(input, kUserListMark);
  const auto nicks = ParseUserList(read);
  FUZZ_CHECK(!nicks.empty());
  FUZZ_CHECK(nicks == ReferenceUserList(read));
  for (const Bytes& nick : nicks) FUZZ_CHECK(nick.find(kNickEnd) == Bytes::npos);
}

void CheckRecognition(BytesView read) {
  const RecognizedRead r = RecognizeRead(read);
  const bool notice = read.substr(0, kCallUpPrefix.size()) == kCallUpPrefix;
  FUZZ_CHECK(r.call_up == notice);
  FUZZ_CHECK(IsTail(r.rest, read));
  FUZZ_CHECK(r.rest.size() == read.size() - (notice ? kCallUpPrefix.size() : 0));
  if (notice) FUZZ_CHECK(r.call_up_nick == r.rest && IsTail(r.call_up_nick, read));
  using Kind = RecognizedRead::Kind;
  Kind expected = Kind::kIgnored;
  if (r.rest == kIdentificationWord) {
    expected = Kind::kIdentificationRequest;
  } else if (!r.rest.empty() && r.rest[0] == kFrameBar) {
    expected = Kind::kChatFrame;
  } else if (!r.rest.empty() && r.rest[0] == kUserListMark) {
    expected = Kind::kUserList;
  }
  FUZZ_CHECK(r.kind == expected);
}

Bytes SentAsBrokenBar(BytesView field) {
  Bytes out(field);
  for (char& c : out)
    if (c == kFrameBar) c = kBrokenBar;
  return out;
}

// Input as 4 bytes of colour, 1 byte of nick length, the nick, then the text.
void CheckRoundTrip(BytesView input) {
  std::int32_t color = 0;
  if (!input.empty()) std::memcpy(&color, input.data(), std::min(input.size(), sizeof color));
  BytesView rest = input.substr(std::min(input.size(), sizeof color));
  const std::size_t nick_size = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]);
  rest = rest.substr(std::min<std::size_t>(rest.size(), 1));
  const BytesView nick = rest.substr(0, nick_size);
  const BytesView text = rest.substr(nick.size());

  const Bytes sent_nick = SentAsBrokenBar(nick);
  const Bytes sent_text = SentAsBrokenBar(text);
  const Bytes frame = BuildChatFrame(color, nick, text);
  FUZZ_CHECK(frame ==
             kFrameBar + std::to_string(color) + kFieldSeparator + sent_nick + kFieldSeparator + sent_text + kFrameBar);

  const auto parsed = ParseChatFrame(frame);
  FUZZ_CHECK(parsed && parsed->color == color);
  FUZZ_CHECK(Bytes(parsed->nick) + kFieldSeparator + Bytes(parsed->text) == sent_nick + kFieldSeparator + sent_text);
  if (sent_nick.find(kFieldSeparator) == Bytes::npos) FUZZ_CHECK(parsed->nick == sent_nick);
  const RecognizedRead r = RecognizeRead(frame);
  FUZZ_CHECK(!r.call_up && r.kind == RecognizedRead::Kind::kChatFrame);

  std::vector<Bytes> decoded;
  StreamDecoder decoder;
  const StreamDecoder::Sink sink = [&](BytesView m) { decoded.emplace_back(m); };
  decoder.Feed(frame, sink);
  FUZZ_CHECK(!decoder.Holding());
  FUZZ_CHECK(decoded == std::vector<Bytes>{frame});

  // Its colour field is empty, so a client that is sent one shows nothing;
  // the server finds the target again, unless the target holds a "$".
  const Bytes call_up = BuildCallUpFrame(nick, kCallUpCommand);
  FUZZ_CHECK(!ParseChatFrame(call_up));
  const auto target = ParseCallUpFrame(call_up);
  if (sent_nick.find(kFieldSeparator) == Bytes::npos) FUZZ_CHECK(target && *target == sent_nick);

  // The notice the server sends for a knock names the one who knocked.
  const Bytes notice_bytes = BuildCallUpNotice(nick);
  const RecognizedRead notice = RecognizeRead(notice_bytes);
  FUZZ_CHECK(notice.call_up && notice.call_up_nick == nick);
}

}  // namespace
}  // namespace kestrovia

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrovia;
  const BytesView input(reinterpret_cast<const char*>(data), size);
  CheckColor(input);
  CheckChatFrame(input);
  CheckUserList(input);
  CheckRecognition(input);
  CheckRoundTrip(input);
  return 0;
}
