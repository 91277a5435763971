// The stream decoder against arbitrary streams cut into arbitrary reads.
//
// Input: one byte k (taken modulo 16), then k bytes that give the read sizes
// in turn (0 is an empty read; k = 0 means one byte per read), then the stream.
//
// Checked:
// - every message handed on is a non-empty piece of the stream, the pieces
//   in stream order and apart, each starting with a byte that can start one;
// - the bytes held after each read never exceed the decoder's bound, also
//   with a bound small enough to be hit often;
// - cut into reads, the stream gives the same messages as fed whole, unless
//   a read ends where its end decides: inside a call-up notice (a notice
//   runs to the end of its read, or to a list that closes in that read),
//   just after "identification" (a request when its read ends there), in
//   junk before a "C" or "i" (a read starts where a message may start), or
//   before a read that starts with whole messages of its own (a frame held
//   then ends with its read);
// - with the small bound, as long as no read could have pushed the held bytes
//   past it, the messages are the same as with the full bound;
// - a stream that is exactly one whole message gives exactly that message;
// - a user list built of any nicks made safe for it (0xF0 inside them kept)
//   comes out as that one list, whole or cut into the reads, and parses back
//   to those nicks; a notice of one such nick is one message;
// - after Reset halfway, the decoder goes on as a new one would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "fuzz_check.h"
#include "protocol/codec.h"
#include "protocol/stream_decoder.h"

namespace kestrovia {
namespace {

constexpr std::size_t kSmallBound = 64;

struct Input {
  BytesView stream;
  std::vector<BytesView> reads;
  std::vector<std::size_t> read_ends;  // where each read but the last ends in the stream
};

Input Parse(BytesView data) {
  Input input;
  if (data.empty()) return input;
  const std::size_t k = std::min<std::size_t>(static_cast<unsigned char>(data[0]) % 16, data.size() - 1);
  const BytesView sizes = data.substr(1, k);
  input.stream = data.substr(1 + k);
  const bool all_empty = std::all_of(sizes.begin(), sizes.end(), [](char c) { return c == 0; });
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.stream.size(); ++i) {
    const std::size_t n = all_empty ? 1 : static_cast<unsigned char>(sizes[i % sizes.size()]);
    input.reads.push_back(input.stream.substr(at, n));
    at += input.reads.back().size();
    if (at < input.stream.size()) input.read_ends.push_back(at);
  }
  return input;
}

bool MayStartMessage(char c) {
  return c == kFrameBar || c == kUserListMark || c == kCallUpPrefix[0] || c == kIdentificationWord[0];
}

bool IsFrame(BytesView message) { return message[0] == kFrameBar; }

bool IsNotice(BytesView message) { return message.substr(0, kCallUpPrefix.size()) == kCallUpPrefix; }

struct Run {
  std::vector<Bytes> messages;
  bool held_past_bound_possible = false;
};

Run Decode(const std::vector<BytesView>& reads, std::size_t bound) {
  Run run;
  StreamDecoder decoder(bound);
  const StreamDecoder::Sink sink = [&](BytesView m) { run.messages.emplace_back(m); };
  for (const BytesView read : reads) {
    if (decoder.HeldSize() + read.size() > bound) run.held_past_bound_possible = true;
    decoder.Feed(read, sink);
    FUZZ_CHECK(decoder.HeldSize() <= bound);
    FUZZ_CHECK(decoder.Holding() == (decoder.HeldSize() != 0));
  }
  decoder.Flush(sink);
  FUZZ_CHECK(!decoder.Holding());
  return run;
}

// Where each message lies in the stream (the earliest fit after the one
// before; aborts when a message is no such piece).
std::vector<std::size_t> Locate(BytesView stream, const std::vector<Bytes>& messages) {
  std::vector<std::size_t> offsets;
  std::size_t from = 0;
  for (const Bytes& m : messages) {
    FUZZ_CHECK(!m.empty());
    FUZZ_CHECK(MayStartMessage(m[0]));
    const std::size_t at = stream.find(m, from);
    FUZZ_CHECK(at != BytesView::npos);
    offsets.push_back(at);
    from = at + m.size();
  }
  return offsets;
}

// Whether a read, fed alone to a new decoder, starts with whole messages up
// to its end or up to a chat frame (then a frame held before it ends with
// the read before).
bool StartsWithWholeMessages(BytesView read) {
  StreamDecoder decoder;
  std::vector<BytesView> messages;
  decoder.Feed(read, [&](BytesView m) { messages.push_back(m); });
  std::size_t at = 0;
  for (const BytesView m : messages) {
    if (m.data() != read.data() + at) return false;
    if (IsFrame(m)) return true;
    at += m.size();
  }
  return !read.empty() && at == read.size();
}

bool AnyReadIsWholeMessages(const Input& input) {
  return std::any_of(input.reads.begin() + std::min<std::ptrdiff_t>(1, std::ssize(input.reads)), input.reads.end(),
                     [](BytesView read) { return StartsWithWholeMessages(read); });
}

// Where a read end decides what a message is; anywhere else it changes nothing.
bool ReadEndsMatter(const Input& input, const std::vector<Bytes>& whole, const std::vector<std::size_t>& offsets) {
  if (AnyReadIsWholeMessages(input)) return true;
  std::vector<bool> inside_nick(input.stream.size() + 1, false);
  std::vector<bool> inside_message(input.stream.size() + 1, false);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    for (std::size_t p = offsets[i]; p < offsets[i] + whole[i].size(); ++p) inside_message[p] = true;
    if (!IsNotice(whole[i])) continue;
    // A notice that a list in its read ended: that read ran on into the list.
    std::size_t end = offsets[i] + whole[i].size();
    if (i + 1 < whole.size() && offsets[i + 1] == end && whole[i + 1][0] == kUserListMark) end += whole[i + 1].size();
    for (std::size_t p = offsets[i] + kCallUpPrefix.size(); p < end; ++p) inside_nick[p] = true;
  }
  const std::size_t word = kIdentificationWord.size();
  return std::any_of(input.read_ends.begin(), input.read_ends.end(), [&](std::size_t end) {
    const char next = input.stream[end];
    return inside_nick[end] || (end >= word && input.stream.substr(end - word, word) == kIdentificationWord) ||
           (!inside_message[end] && (next == kCallUpPrefix[0] || next == kIdentificationWord[0]));
  });
}

// Whether the stream is exactly one message of the kinds a single read knows.
bool IsOneWholeMessage(BytesView s) {
  if (s == kIdentificationWord) return true;
  if (s.size() >= 3 && s.front() == kFrameBar && s.back() == kFrameBar &&
      s.substr(1, s.size() - 2).find(kFrameBar) == BytesView::npos)
    return ParseChatFrame(s).has_value();
  if (s.size() >= 2 && s.front() == kUserListMark && s.back() == kUserListMark)
    return FindUserListClose(s, 0, 0) == s.size() - 1 && s.find(kFrameBar) == BytesView::npos;
  if (IsNotice(s)) {
    // No list closes after a 0xF0 in the nick.
    const BytesView nick = s.substr(kCallUpPrefix.size());
    const std::size_t mark = nick.find(kUserListMark);
    const bool holds_list = mark != BytesView::npos && nick.find("\x80\xF0", mark + 1) != BytesView::npos;
    return nick.find(kFrameBar) == BytesView::npos && nick.find(kCallUpPrefix) == BytesView::npos && !holds_list;
  }
  return false;
}

// Nicks cut from the stream at 0x80, made safe for a list, as one list.
void CheckSafeList(const Input& input) {
  std::vector<Bytes> nicks;
  for (std::size_t at = 0; at <= input.stream.size();) {
    const std::size_t end = std::min(input.stream.find(kNickEnd, at), input.stream.size());
    nicks.push_back(NickForUserList(input.stream.substr(at, end - at)));
    at = end + 1;
  }
  const Bytes list = BuildUserList(std::vector<BytesView>(nicks.begin(), nicks.end()));
  FUZZ_CHECK(ParseUserList(list) == nicks);
  const std::vector<Bytes> expected{list};
  FUZZ_CHECK(Decode({list}, StreamDecoder::kDefaultHeldLimit).messages == expected);
  std::vector<BytesView> reads;
  std::size_t at = 0;
  for (const BytesView read : input.reads) {
    if (at >= list.size()) break;
    reads.push_back(BytesView(list).substr(at, read.size()));
    at += reads.back().size();
  }
  if (at < list.size()) reads.push_back(BytesView(list).substr(at));
  FUZZ_CHECK(Decode(reads, StreamDecoder::kDefaultHeldLimit).messages == expected);

  const Bytes notice = BuildCallUpNotice(nicks[0]);
  if (nicks[0].find(kCallUpPrefix) == Bytes::npos)
    FUZZ_CHECK(Decode({notice}, StreamDecoder::kDefaultHeldLimit).messages == std::vector<Bytes>{notice});
}

void CheckResetHalfway(const std::vector<BytesView>& reads) {
  const std::size_t half = reads.size() / 2;
  const std::vector<BytesView> second_half(reads.begin() + static_cast<std::ptrdiff_t>(half), reads.end());
  std::vector<Bytes> messages;
  StreamDecoder decoder(kSmallBound);
  const StreamDecoder::Sink sink = [&](BytesView m) { messages.emplace_back(m); };
  for (std::size_t i = 0; i < half; ++i) decoder.Feed(reads[i], sink);
  decoder.Reset();
  FUZZ_CHECK(!decoder.Holding());
  messages.clear();
  for (const BytesView read : second_half) decoder.Feed(read, sink);
  decoder.Flush(sink);
  FUZZ_CHECK(messages == Decode(second_half, kSmallBound).messages);
}

}  // namespace
}  // namespace kestrovia

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrovia;
  const Input input = Parse(BytesView(reinterpret_cast<const char*>(data), size));

  const Run whole = Decode({input.stream}, StreamDecoder::kDefaultHeldLimit);
  const auto whole_offsets = Locate(input.stream, whole.messages);
  if (IsOneWholeMessage(input.stream)) FUZZ_CHECK(whole.messages == std::vector<Bytes>{Bytes(input.stream)});

  const Run cut = Decode(input.reads, StreamDecoder::kDefaultHeldLimit);
  Locate(input.stream, cut.messages);
  if (!ReadEndsMatter(input, whole.messages, whole_offsets)) FUZZ_CHECK(cut.messages == whole.messages);

  const Run small = Decode(input.reads, kSmallBound);
  Locate(input.stream, small.messages);
  if (!small.held_past_bound_possible) FUZZ_CHECK(small.messages == cut.messages);
  CheckResetHalfway(input.reads);
  CheckSafeList(input);
  return 0;
}
