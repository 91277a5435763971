// The stream decoder against arbitrary streams cut into arbitrary reads.
//
// Input: one byte k (taken modulo 16), then k bytes that give the read sizes
// in turn (0 is an empty read; k = 0 means one byte per read), then the stream.
//
// Checked:
// - every message handed on is a non-empty piece of the stream, the pieces
//   in stream order and apart, each starting with a byte that can start one;
//   only the stream's end may add a closing bar to an unfinished frame;
// - the bytes held after each read never exceed the decoder's bound, also
//   with a bound small enough to be hit often;
// - cut into reads, the stream gives the same messages as fed whole, unless
//   a read starts inside junk (a read starts where a message may start);
// - with the small bound, as long as no read could have pushed the held bytes
//   past it, the messages are the same as with the full bound;
// - a stream that is exactly one whole message gives exactly that message;
// - a user list built of any nicks made safe for it (0xF0 inside them kept)
//   comes out as that one list, whole or cut into the reads, and parses back
//   to those nicks; a notice of one such nick is one message;
// - a pause after every read loses no frame's text and shows none twice;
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
// before; aborts when a message is no such piece). The stream's end closes
// an unfinished frame with a bar of its own, and the bound a list with a
// 0xF0 after its whole nicks.
std::vector<std::size_t> Locate(BytesView stream, const std::vector<Bytes>& messages) {
  std::vector<std::size_t> offsets;
  std::size_t from = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    BytesView m = messages[i];
    FUZZ_CHECK(!m.empty());
    FUZZ_CHECK(MayStartMessage(m[0]));
    std::size_t at = stream.find(m, from);
    // A frame the stream's end closed, a list cut short at the bound after
    // its whole nicks: a piece and one more byte, wherever that piece comes
    // first.
    if (m.size() > 1 && (IsFrame(m) || m[0] == kUserListMark)) {
      const std::size_t trimmed = stream.find(m.substr(0, m.size() - 1), from);
      if (trimmed < at) {
        at = trimmed;
        m.remove_suffix(1);
      }
    }
    FUZZ_CHECK(at != BytesView::npos);
    offsets.push_back(at);
    from = at + m.size();
  }
  return offsets;
}

// Whether a read starts inside what the whole stream skipped: there a new
// read may start a message that the whole stream read as junk.
bool ReadStartsInJunk(const Input& input, const std::vector<Bytes>& whole, const std::vector<std::size_t>& offsets) {
  std::vector<bool> in_message(input.stream.size() + 1, false);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const std::size_t end = std::min(offsets[i] + whole[i].size(), input.stream.size());
    for (std::size_t p = offsets[i]; p < end; ++p) in_message[p] = true;
  }
  return std::any_of(input.read_ends.begin(), input.read_ends.end(),
                     [&](std::size_t end) { return end > 0 && !in_message[end] && !in_message[end - 1]; });
}

// Whether the stream is exactly one message of the kinds a single read knows.
bool IsOneWholeMessage(BytesView s) {
  if (s == kIdentificationWord) return true;
  if (s.size() >= 3 && s.front() == kFrameBar && s.back() == kFrameBar &&
      s.substr(1, s.size() - 2).find(kFrameBar) == BytesView::npos)
    return ParseChatFrame(s).has_value();
  if (s.size() >= 2 && s.front() == kUserListMark && s.back() == kUserListMark) {
    // Nicks without a bar, each ended by 0x80, none starting with 0xF0 (that
    // could read as the close).
    if (s.find(kFrameBar) != BytesView::npos) return false;
    for (std::size_t at = 1; at + 1 < s.size();) {
      if (s[at] == kUserListMark) return false;
      const std::size_t end = s.find(kNickEnd, at);
      if (end == BytesView::npos || end + 1 >= s.size()) return false;
      at = end + 1;
    }
    return s[s.size() - 2] == kNickEnd || s.size() == 2;
  }
  if (IsNotice(s)) {
    // No list opens at a 0xF0 in the nick: none that a 0x80 follows (a nick
    // holds none), and no empty one.
    const BytesView nick = s.substr(kCallUpPrefix.size());
    const std::size_t mark = nick.find(kUserListMark);
    const bool holds_list = mark != BytesView::npos && nick.find(kNickEnd, mark + 1) != BytesView::npos;
    return nick.find(kFrameBar) == BytesView::npos && nick.find(kCallUpPrefix) == BytesView::npos &&
           nick.find("\xF0\xF0") == BytesView::npos && !holds_list;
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
  // A nick that holds "CallUp:", a request or an empty list ("\xF0\xF0")
  // holds the next message.
  const BytesView nick = nicks[0];
  if (nick.find(kCallUpPrefix) == BytesView::npos && nick.find(kIdentificationWord) == BytesView::npos &&
      nick.find("\xF0\xF0") == BytesView::npos)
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

// A pause after every read: no frame's text is lost or shown twice, only
// maybe in pieces.
void CheckPauses(const std::vector<BytesView>& reads, const std::vector<Bytes>& unpaused) {
  std::vector<Bytes> messages;
  StreamDecoder decoder;
  const StreamDecoder::Sink sink = [&](BytesView m) { messages.emplace_back(m); };
  for (const BytesView read : reads) {
    decoder.Feed(read, sink);
    decoder.Pause(sink);
    FUZZ_CHECK(decoder.Lacks() == StreamDecoder::Lack::kNothing);
  }
  decoder.Flush(sink);
  const auto text_of = [](const std::vector<Bytes>& ms) {
    Bytes text;
    for (const Bytes& m : ms) {
      if (!IsFrame(m)) continue;
      const auto frame = ParseChatFrame(m);
      FUZZ_CHECK(frame.has_value());
      text += frame->text;
    }
    return text;
  };
  FUZZ_CHECK(text_of(messages) == text_of(unpaused));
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
  if (!ReadStartsInJunk(input, whole.messages, whole_offsets)) FUZZ_CHECK(cut.messages == whole.messages);

  const Run small = Decode(input.reads, kSmallBound);
  Locate(input.stream, small.messages);
  if (!small.held_past_bound_possible) FUZZ_CHECK(small.messages == cut.messages);
  CheckResetHalfway(input.reads);
  CheckSafeList(input);
  CheckPauses(input.reads, cut.messages);
  return 0;
}
