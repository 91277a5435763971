/*
 * Decodes a byte stream under different splits and pauses, so a test can see whether its messages
 * depend on them. The decode helpers feed a fresh StreamDecoder, copy what its sink receives and
 * end with Flush. CutsThatDiffer takes the uncut decoding as its reference and replays the stream,
 * or a window of it, once for each cut. EffectsOf and PausesLeftOut serve the pause comparison:
 * one reduces messages to what must match, the other marks positions exempt from it.
 */
#include "support/cut_check.h"

#include <algorithm>

#include "protocol/codec.h"
#include "protocol/stream_decoder.h"

namespace kestrovia::testing {

Messages DecodeReads(const std::vector<BytesView>& reads) {
  StreamDecoder decoder;
  Messages out;
  const StreamDecoder::Sink sink = [&](BytesView m) { out.emplace_back(m); };
  for (const BytesView read : reads) decoder.Feed(read, sink);
  decoder.Flush(sink);
  return out;
}

Messages DecodeWhole(BytesView stream) { return DecodeReads({stream}); }

Messages DecodeCut(BytesView stream, const std::vector<std::size_t>& cuts) {
  std::vector<BytesView> reads;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    // Ascending order matters: a cut below `from` would wrap the unsigned length. Cuts {2, 3} in 5
    // bytes give reads of 2, 1 and 2 bytes.
    reads.push_back(stream.substr(from, cut - from));
    from = cut;
  }
  reads.push_back(stream.substr(from));
  return DecodeReads(reads);
}

std::vector<std::size_t> CutsThatDiffer(BytesView stream, const std::vector<std::size_t>& cuts) {
  const Messages whole = DecodeWhole(stream);
  // Where each message starts, when they tile the stream.
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  bool tiled = true;
  for (const Bytes& m : whole) {
    if (stream.substr(at, m.size()) != m) {
      tiled = false;
      break;
    }
    starts.push_back(at);
    at += m.size();
  }
  // Bytes left over after the last message also rule out windows.
  tiled = tiled && at == stream.size();
  // The extra entry lets starts[last] be the window's end even when last is whole.size().
  starts.push_back(stream.size());

  // One decoder for every cut, and the messages compared as they come.
  StreamDecoder decoder;
  std::size_t next = 0, end = 0;
  bool same = true;
  const StreamDecoder::Sink compare = [&](BytesView m) {
    // The bound is tested before whole[next] is read. Surplus messages still advance `next`, so
    // they show up as a wrong final count.
    same = same && next < end && m == whole[next];
    ++next;
  };
  const auto differs_when_cut = [&](BytesView data, std::size_t cut, std::size_t first, std::size_t last) {
    // The decoder is shared, so Reset must drop what the previous cut left in it.
    decoder.Reset();
    next = first;
    end = last;
    same = true;
    decoder.Feed(data.substr(0, cut), compare);
    decoder.Feed(data.substr(cut), compare);
    decoder.Flush(compare);
    return !same || next != last;
  };
  // A window stands for the whole stream only when it decodes whole to the
  // same messages (where the stream's end would decide otherwise than the
  // message after the window, it does not), checked once a window.
  std::size_t checked_first = static_cast<std::size_t>(-1), checked_last = 0;
  bool window_stands = false;
  std::vector<std::size_t> differ;
  for (const std::size_t cut : cuts) {
    std::size_t first = 0, last = whole.size();
    bool use_window = tiled;
    if (tiled) {
      // k is the message holding the cut; a cut on a boundary belongs to the message that starts
      // there. With starts 0, 4, 9 and cut 5, k is 1.
      const std::size_t k =
          static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), cut) - starts.begin()) - 1;
      first = k >= 2 ? k - 2 : 0;
      // Up to two messages either side of k: for k = 5 of ten, first is 3 and last, exclusive, is
      // 8.
      last = std::min(whole.size(), k + 3);
      if (first != checked_first || last != checked_last) {
        checked_first = first;
        checked_last = last;
        const BytesView window = stream.substr(starts[first], starts[last] - starts[first]);
        decoder.Reset();
        next = first;
        end = last;
        same = true;
        decoder.Feed(window, compare);
        decoder.Flush(compare);
        window_stands = same && next == last;
      }
      use_window = window_stands;
    }
    if (!use_window) {
      if (differs_when_cut(stream, cut, 0, whole.size())) differ.push_back(cut);
      continue;
    }
    const BytesView window = stream.substr(starts[first], starts[last] - starts[first]);
    // The cut is rebased to the window's first byte.
    if (differs_when_cut(window, cut - starts[first], first, last)) differ.push_back(cut);
  }
  return differ;
}

Effects EffectsOf(const Messages& messages) {
  Effects effects;
  for (const Bytes& m : messages) {
    const RecognizedRead read = RecognizeRead(m);
    // Counted apart from the kind, so a message can add a call-up and also count below.
    effects.call_ups += read.call_up;
    if (read.kind == RecognizedRead::Kind::kIdentificationRequest) ++effects.requests;
    if (read.kind == RecognizedRead::Kind::kUserList) effects.last_list = Bytes(read.rest);
    if (read.kind == RecognizedRead::Kind::kChatFrame) effects.text += ParseChatFrame(read.rest)->text;
  }
  return effects;
}

Messages DecodePausedAt(BytesView stream, std::size_t cut) {
  StreamDecoder decoder;
  Messages out;
  const StreamDecoder::Sink sink = [&](BytesView m) { out.emplace_back(m); };
  decoder.Feed(stream.substr(0, cut), sink);
  // Pause gets the same sink, so anything it releases lands before the messages of the second
  // part.
  decoder.Pause(sink);
  decoder.Feed(stream.substr(cut), sink);
  decoder.Flush(sink);
  return out;
}

std::vector<bool> PausesLeftOut(const Messages& made) {
  std::size_t size = 0;
  for (const Bytes& m : made) size += m.size();
  // One entry per cut position, both ends of the stream included.
  std::vector<bool> left_out(size + 1, false);
  std::size_t at = made.empty() ? 0 : made[0].size();
  // `at` is the start of made[i]; the step adds that message's size before i moves on.
  for (std::size_t i = 1; i < made.size(); at += made[i].size(), ++i) {
    if (made[i][0] != kUserListMark || made[i - 1].rfind(kCallUpPrefix, 0) != 0) continue;
    // An empty list ("\xF0\xF0") closes only when what follows starts a
    // message: up to the first word of that.
    const std::size_t nick_end =
        made[i].size() == 2 ? 2 + kIdentificationWord.size() : std::min(made[i].find(kNickEnd), made[i].size() - 1);
    // The cut exactly between call-up and list stays in the check. A list at 10 with its nick end
    // at index 4 marks 11 to 14.
    for (std::size_t p = at + 1; p <= std::min(at + nick_end, size); ++p) left_out[p] = true;
  }
  return left_out;
}

}  // namespace kestrovia::testing
