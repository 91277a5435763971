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
// with nothing held; otherwise over the whole stream.
std::vector<std::size_t> CutsThatDiffer(BytesView stream, const std::vector<std::size_t>& cuts);

}  // namespace kestrovia::testing
