#pragma once
// Whether a stream decodes the same however it is cut into reads.
#include <cstddef>
#include <vector>

#include "protocol/bytes.h"

namespace kestrovia::testing {

using Messages = std::vector<Bytes>;

// The messages of `reads` fed one after another, then the stream's end.
Messages DecodeReads(const std::vector<BytesView>& reads);
Messages DecodeWhole(BytesView stream);
// `stream` cut at each of `cuts` (ascending, inside the stream) at once.
Messages DecodeCut(BytesView stream, const std::vector<std::size_t>& cuts);

// Of `cuts`, those where cutting `stream` in two changes its messages. When
// the stream's messages follow one another with nothing between them (what a
// server writes), each cut is decoded over a window of a few messages around
// it, from a message's start, where a decoder fed the whole stream stands
// with nothing held, as long as that window read whole gives its messages;
// otherwise over the whole stream.
std::vector<std::size_t> CutsThatDiffer(BytesView stream, const std::vector<std::size_t>& cuts);

// What messages do to the window, as far as a pause must leave it alike:
// every frame's text in order, the call-ups and requests counted, the user
// list last shown.
struct Effects {
  Bytes text;
  std::size_t call_ups = 0;
  std::size_t requests = 0;
  Bytes last_list;
  bool operator==(const Effects&) const = default;
};
Effects EffectsOf(const Messages& messages);

// `stream` with a pause (the idle timer firing) after its first `cut` bytes.
Messages DecodePausedAt(BytesView stream, std::size_t cut);

// For the messages `made` that make up a stream, the cuts where a pause is
// left out of what a pause must keep: inside a list right after a call-up,
// before the list's first 0x80 (it reads as more of the call-up's nick), or
// for an empty one, up to the first word after it.
std::vector<bool> PausesLeftOut(const Messages& made);

}  // namespace kestrovia::testing
