#include "support/cut_check.h"

#include <algorithm>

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
  tiled = tiled && at == stream.size();
  starts.push_back(stream.size());

  // One decoder for every cut, and the messages compared as they come.
  StreamDecoder decoder;
  std::size_t next = 0, end = 0;
  bool same = true;
  const StreamDecoder::Sink compare = [&](BytesView m) {
    same = same && next < end && m == whole[next];
    ++next;
  };
  const auto differs_when_cut = [&](BytesView data, std::size_t cut, std::size_t first, std::size_t last) {
    decoder.Reset();
    next = first;
    end = last;
    same = true;
    decoder.Feed(data.substr(0, cut), compare);
    decoder.Feed(data.substr(cut), compare);
    decoder.Flush(compare);
    return !same || next != last;
  };
  std::vector<std::size_t> differ;
  for (const std::size_t cut : cuts) {
    if (!tiled) {
      if (differs_when_cut(stream, cut, 0, whole.size())) differ.push_back(cut);
      continue;
    }
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), cut) - starts.begin()) - 1;
    const std::size_t first = k >= 2 ? k - 2 : 0;
    const std::size_t last = std::min(whole.size(), k + 3);
    const BytesView window = stream.substr(starts[first], starts[last] - starts[first]);
    if (differs_when_cut(window, cut - starts[first], first, last)) differ.push_back(cut);
  }
  return differ;
}

}  // namespace kestrovia::testing
