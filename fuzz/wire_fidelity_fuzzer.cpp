// What a server writes decodes the same however TCP cuts it.
//
// Input: one byte of options (bit 0: leave out what only a tie-break can
// settle; bits 1-3: how many messages, 1 to 64; bit 4: lists of up to 1,000
// nicks instead of 40), then the bytes that make up the traffic: chat
// frames, user lists, call-ups and requests in Czech, Slovak, Polish,
// Hungarian and Croatian, with 0xF0 and 0x80 wherever they may stand.
//
// Checked:
// - read whole, the traffic gives exactly the messages made (when nothing
//   was left to a tie-break), and always pieces of the stream that tile it;
// - cut in two at every position, it gives what it gives whole;
// - cut at several random positions at once, and byte by byte, the same;
// - a pause at a cut (the stream goes quiet there) loses no text of any
//   frame, and leaves the call-ups, requests and the last user list as
//   they are; but for a pause inside a list right after a call-up, before
//   the list's first 0x80.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "protocol/codec.h"
#include "protocol/stream_decoder.h"
#include "support/cut_check.h"
#include "support/wire_traffic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrovia;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  testing::TrafficOptions options;
  options.unambiguous = (flags & 1) != 0;
  options.max_list_nicks = (flags & 16) != 0 ? 1000 : 40;
  options.max_text_bytes = 300;
  const std::size_t count = 1 + (((flags >> 1) & 7) * 9);
  testing::InputBytes source(BytesView(reinterpret_cast<const char*>(data + 1), size - 1));
  const testing::Messages made = testing::MakeTraffic(source, count, options);
  const Bytes stream = testing::Join(made);

  const testing::Messages whole = testing::DecodeWhole(stream);
  if (options.unambiguous) FUZZ_CHECK(whole == made);
  FUZZ_CHECK(testing::Join(whole) == stream);

  std::vector<std::size_t> every_cut;
  for (std::size_t cut = 1; cut < stream.size(); ++cut) every_cut.push_back(cut);
  FUZZ_CHECK(testing::CutsThatDiffer(stream, every_cut).empty());

  // The rest of the input, or the stream itself when that is used up, picks
  // the cuts of several at once and the pauses.
  testing::RandomBytes picks(std::hash<Bytes>{}(stream));
  for (int round = 0; round < 4 && stream.size() > 1; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0, n = 1 + picks.Below(16); i < n; ++i) cuts.push_back(1 + picks.Below(stream.size() - 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    FUZZ_CHECK(testing::DecodeCut(stream, cuts) == whole);
  }
  if (stream.size() <= 4096) FUZZ_CHECK(testing::DecodeCut(stream, every_cut) == whole);

  if (options.unambiguous && stream.size() > 1) {
    // Not inside a list right after a call-up, before its first 0x80: that
    // reads as more of the call-up's nick.
    const std::vector<bool> left_out = testing::PausesLeftOut(made);
    const testing::Effects expected = testing::EffectsOf(whole);
    for (int round = 0; round < 8; ++round) {
      const std::size_t cut = 1 + picks.Below(stream.size() - 1);
      if (!left_out[cut]) FUZZ_CHECK(testing::EffectsOf(testing::DecodePausedAt(stream, cut)) == expected);
    }
  }
  return 0;
}
