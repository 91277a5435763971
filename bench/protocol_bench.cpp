// Throughput of the codec and the stream decoder over 64 MiB of the mixed
// traffic a busy server sends, fed in 64 KiB reads, next to a plain memchr
// scan for the frame bar over the same reads: the decoder has to find at
// least those bars, so memchr is the floor of its work. Then how often a
// frame split by TCP is put together again, over frames of the same traffic,
// and whether any cut of 10 MB of well-formed traffic decodes otherwise than
// the whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "protocol/codec.h"
#include "protocol/stream_decoder.h"
#include "support/cut_check.h"
#include "support/wire_traffic.h"

namespace {

using kestrovia::Bytes;
using kestrovia::BytesView;

constexpr std::size_t kStreamBytes = std::size_t{64} << 20;
constexpr std::size_t kReadBytes = std::size_t{64} << 10;

class TrafficMaker {
 public:
  Bytes Make(std::size_t size) {
    Bytes out;
    out.reserve(size + 4096);
    while (out.size() < size) {
      const int kind = Pick(0, 99);
      if (kind < 82) {
        out += ChatFrame();
      } else if (kind < 85) {
        out += UserList();
      } else if (kind < 90) {
        out += "CallUp:" + Nick();
        out += ChatFrame();  // a notice runs to the next message
      } else if (kind < 92) {
        out += "identification";
      } else {
        out += Junk();
      }
    }
    return out;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  char TextByte() {
    // Mostly ASCII words, with the Czech letters of the code page and a "$".
    static constexpr char kCzech[] = "\xE1\xE8\xEC\xED\xF8\x9A\xFD\x9E\xF9\xE9";
    const int r = Pick(0, 99);
    if (r < 15) return ' ';
    if (r < 22) return kCzech[Pick(0, 9)];
    if (r < 23) return '$';
    if (r < 26) return static_cast<char>(Pick('0', '9'));
    if (r < 28) return ',';
    return static_cast<char>(Pick('a', 'z'));
  }

  Bytes Nick() {
    Bytes nick;
    const int length = Pick(3, 14);
    nick += static_cast<char>(Pick('A', 'Z'));
    for (int i = 1; i < length; ++i) nick += static_cast<char>(Pick(0, 9) == 0 ? Pick('0', '9') : Pick('a', 'z'));
    return nick;
  }

  Bytes ChatFrame() {
    // Typed lines: most short, some a paragraph, a few pasted blocks.
    const int r = Pick(0, 99);
    const int length = r < 70 ? Pick(2, 80) : r < 97 ? Pick(80, 400) : Pick(400, 4000);
    Bytes text;
    text.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) text += TextByte();
    const std::int32_t color = Pick(0, 9) == 0 ? -Pick(1, 1 << 30) : Pick(0, 0xFFFFFF);
    return kestrovia::BuildChatFrame(color, Nick(), text);
  }

  Bytes UserList() {
    Bytes list(1, kestrovia::kUserListMark);
    const int count = Pick(2, 300);
    for (int i = 0; i < count; ++i) {
      list += Nick();
      list += kestrovia::kNickEnd;
    }
    list += kestrovia::kUserListMark;
    return list;
  }

  Bytes Junk() {
    switch (Pick(0, 3)) {
      case 0:
        return "|12a$nick$bad colour|";
      case 1:
        return "||";
      case 2:
        return "Call me later\r\n";
      default: {
        Bytes noise;
        const int length = Pick(1, 200);
        for (int i = 0; i < length; ++i) noise += TextByte();
        return noise;
      }
    }
  }

  std::mt19937 rng_{20240611};
};

const Bytes& Traffic() {
  static const Bytes traffic = TrafficMaker().Make(kStreamBytes);
  return traffic;
}

// The messages as the decoder cuts them, for the parser benchmarks.
struct Messages {
  std::vector<BytesView> chat_frames;
  std::vector<BytesView> user_lists;
  std::size_t chat_bytes = 0;
  std::size_t list_bytes = 0;
};

const Messages& CutMessages() {
  static const Messages messages = [] {
    Messages m;
    const Bytes& traffic = Traffic();
    // Whole stream in one read, so the views point into the traffic itself.
    kestrovia::StreamDecoder decoder(traffic.size());
    decoder.Feed(traffic, [&](BytesView message) {
      const auto read = kestrovia::RecognizeRead(message);
      if (read.kind == kestrovia::RecognizedRead::Kind::kChatFrame) {
        m.chat_frames.push_back(read.rest);
        m.chat_bytes += read.rest.size();
      } else if (read.kind == kestrovia::RecognizedRead::Kind::kUserList) {
        m.user_lists.push_back(read.rest);
        m.list_bytes += read.rest.size();
      }
    });
    return m;
  }();
  return messages;
}

// Every message of the traffic in order, as the decoder cuts it whole.
const std::vector<BytesView>& AllMessages() {
  static const std::vector<BytesView> messages = [] {
    std::vector<BytesView> all;
    kestrovia::StreamDecoder decoder(Traffic().size());
    decoder.Feed(Traffic(), [&](BytesView message) { all.push_back(message); });
    return all;
  }();
  return messages;
}

std::vector<Bytes> DecodeReads(const std::vector<BytesView>& reads) {
  std::vector<Bytes> out;
  kestrovia::StreamDecoder decoder;
  const kestrovia::StreamDecoder::Sink sink = [&](BytesView m) { out.emplace_back(m); };
  for (const BytesView read : reads) decoder.Feed(read, sink);
  decoder.Flush(sink);
  return out;
}

struct Tally {
  std::size_t kept = 0;
  std::size_t cases = 0;
  double Percent() const { return cases == 0 ? 0.0 : 100.0 * static_cast<double>(kept) / static_cast<double>(cases); }
};

// Each of the first `frames` chat frames split at every byte, the rest of it
// and the next message in the second read: is the frame whole?
Tally SplitFramesReassembled(std::size_t frames) {
  const auto& all = AllMessages();
  Tally tally;
  for (std::size_t i = 0; i + 1 < all.size() && frames > 0; ++i) {
    const BytesView frame = all[i];
    if (frame[0] != kestrovia::kFrameBar) continue;
    --frames;
    const Bytes next(all[i + 1]);
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
      const Bytes rest = Bytes(frame.substr(cut)) + next;
      const auto out = DecodeReads({frame.substr(0, cut), rest});
      ++tally.cases;
      tally.kept += !out.empty() && out[0] == frame;
    }
  }
  return tally;
}

// Well-formed traffic (what a server writes: frames, lists of 1 to 1,000
// nicks, call-ups and requests in five languages, 0xF0 and 0x80 wherever they
// may stand) in streams of 400 messages, each cut in two at every position:
// how many cuts give other messages than the whole stream.
struct CutTally {
  std::size_t bytes = 0;
  std::size_t cuts = 0;
  std::size_t differ = 0;
};

CutTally WellFormedTrafficCutEverywhere(std::size_t at_least_bytes) {
  CutTally tally;
  kestrovia::testing::RandomBytes source(20261225);
  while (tally.bytes < at_least_bytes) {
    const Bytes stream = kestrovia::testing::Join(kestrovia::testing::MakeTraffic(source, 400));
    std::vector<std::size_t> cuts(stream.size() - 1);
    for (std::size_t i = 0; i < cuts.size(); ++i) cuts[i] = i + 1;
    tally.differ += kestrovia::testing::CutsThatDiffer(stream, cuts).size();
    tally.cuts += cuts.size();
    tally.bytes += stream.size();
  }
  return tally;
}

template <typename F>
void ForEachRead(const Bytes& traffic, F&& f) {
  for (std::size_t at = 0; at < traffic.size(); at += kReadBytes)
    f(BytesView(traffic).substr(at, std::min(kReadBytes, traffic.size() - at)));
}

void BM_MemchrScan(benchmark::State& state) {
  const Bytes& traffic = Traffic();
  std::size_t bars = 0;
  for (auto _ : state) {
    ForEachRead(traffic, [&](BytesView read) {
      const char* p = read.data();
      const char* end = p + read.size();
      while (const void* hit = std::memchr(p, kestrovia::kFrameBar, static_cast<std::size_t>(end - p))) {
        ++bars;
        p = static_cast<const char*>(hit) + 1;
      }
    });
    benchmark::DoNotOptimize(bars);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traffic.size()));
}

// The decoder over `traffic` in 64 KiB reads, as the connection feeds it.
void DecodeInReads(benchmark::State& state, const Bytes& traffic) {
  std::size_t messages = 0;
  for (auto _ : state) {
    kestrovia::StreamDecoder decoder;
    const kestrovia::StreamDecoder::Sink sink = [&](BytesView) { ++messages; };
    ForEachRead(traffic, [&](BytesView read) { decoder.Feed(read, sink); });
    decoder.Flush(sink);
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traffic.size()));
}

void BM_StreamDecoder(benchmark::State& state) { DecodeInReads(state, Traffic()); }

// What a hostile server or client may send to make the decoder look back:
// call-ups whose nicks hold many 0xF0 and 0x80 (each a list that may have
// opened), and knockers to be found among a long list's nicks.
const Bytes& HostileCallUps() {
  static const Bytes traffic = [] {
    Bytes bytes;
    for (int round = 0; round < 4; ++round) {
      bytes += "CallUp:";
      for (int i = 0; i < 100000; ++i) bytes += "\xF0x\x80";
      bytes += "|0$a$b|CallUp:";
      for (int i = 0; i < 50000; ++i) bytes += "a\xF0";
      bytes += "b\x80";
      for (int i = 0; i < 50000; ++i) bytes += "c\x80";
      bytes += "\xF0";
    }
    return bytes;
  }();
  return traffic;
}

void BM_HostileCallUps(benchmark::State& state) { DecodeInReads(state, HostileCallUps()); }

// What the connection does per read: cut, recognise, parse.
void BM_DecodeAndParse(benchmark::State& state) {
  const Bytes& traffic = Traffic();
  std::size_t lines = 0;
  std::size_t nicks = 0;
  for (auto _ : state) {
    kestrovia::StreamDecoder decoder;
    const kestrovia::StreamDecoder::Sink sink = [&](BytesView message) {
      const auto read = kestrovia::RecognizeRead(message);
      if (read.kind == kestrovia::RecognizedRead::Kind::kChatFrame) {
        if (const auto frame = kestrovia::ParseChatFrame(read.rest)) lines += frame->text.size() > 0;
      } else if (read.kind == kestrovia::RecognizedRead::Kind::kUserList) {
        nicks += kestrovia::ParseUserList(read.rest).size();
      }
    };
    ForEachRead(traffic, [&](BytesView read) { decoder.Feed(read, sink); });
    decoder.Flush(sink);
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(nicks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traffic.size()));
}

void BM_ParseChatFrame(benchmark::State& state) {
  const Messages& m = CutMessages();
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    for (const BytesView frame : m.chat_frames) {
      if (const auto parsed = kestrovia::ParseChatFrame(frame)) text_bytes += parsed->text.size();
    }
    benchmark::DoNotOptimize(text_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.chat_bytes));
}

void BM_ParseUserList(benchmark::State& state) {
  const Messages& m = CutMessages();
  std::size_t nicks = 0;
  for (auto _ : state) {
    for (const BytesView list : m.user_lists) nicks += kestrovia::ParseUserList(list).size();
    benchmark::DoNotOptimize(nicks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.list_bytes));
}

// Keeps the best rate of each benchmark over its repetitions: on a shared
// machine the best run is the one least disturbed by others.
class RateCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      double& best = best_[run.run_name.function_name];
      best = std::max(best, rate->second.value / 1e6);
    }
  }
  double Best(const std::string& name) const {
    const auto it = best_.find(name);
    return it == best_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  const Messages& cut = CutMessages();
  std::printf("traffic: %zu bytes; %zu chat frames (%zu bytes), %zu user lists (%zu bytes)\n", Traffic().size(),
              cut.chat_frames.size(), cut.chat_bytes, cut.user_lists.size(), cut.list_bytes);
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> benchmarks[] = {{"memchr", BM_MemchrScan},
                                                   {"StreamDecoder", BM_StreamDecoder},
                                                   {"HostileCallUps", BM_HostileCallUps},
                                                   {"DecodeAndParse", BM_DecodeAndParse},
                                                   {"ParseChatFrame", BM_ParseChatFrame},
                                                   {"ParseUserList", BM_ParseUserList}};
  for (const auto& [name, fn] : benchmarks)
    benchmark::RegisterBenchmark(name, fn)->Repetitions(3)->Unit(benchmark::kMillisecond);
  // Plain output, so that the rows below start their own lines.
  std::vector<char*> args(argv, argv + argc);
  char no_color[] = "--benchmark_color=false";
  args.insert(args.begin() + 1, no_color);
  int arg_count = static_cast<int>(args.size());
  benchmark::Initialize(&arg_count, args.data());
  RateCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  std::fflush(stdout);

  using kestrovia::bench::Goal;
  using kestrovia::bench::PrintRow;
  const double memchr = collector.Best("memchr");
  const double decoder = collector.Best("StreamDecoder");
  PrintRow("protocol", "StreamDecoder, 64 KiB reads", decoder, "MB/s", "memchr scan", memchr, ">= 0.25 of memchr",
           kestrovia::bench::GoalIf(decoder >= 0.25 * memchr));
  const double hostile = collector.Best("HostileCallUps");
  PrintRow("protocol", "StreamDecoder, crafted call-ups of 0xF0 and 0x80", hostile, "MB/s", "memchr scan", memchr,
           ">= 0.01 of memchr", kestrovia::bench::GoalIf(hostile >= 0.01 * memchr));
  PrintRow("protocol", "decode+recognise+parse", collector.Best("DecodeAndParse"), "MB/s", "memchr scan", memchr, "",
           Goal::kNone);
  PrintRow("protocol", "ParseChatFrame", collector.Best("ParseChatFrame"), "MB/s", "memchr scan", memchr, "",
           Goal::kNone);
  PrintRow("protocol", "ParseUserList", collector.Best("ParseUserList"), "MB/s", "memchr scan", memchr, "",
           Goal::kNone);

  const Tally split = SplitFramesReassembled(2000);
  std::printf("split frames: %zu of %zu cuts put together again\n", split.kept, split.cases);
  PrintRow("protocol", "frame split at every byte, reassembled", split.Percent(), "%", "-", 0, "", Goal::kNone);
  const CutTally cut_everywhere = WellFormedTrafficCutEverywhere(std::size_t{10} << 20);
  std::printf("well-formed traffic: %zu bytes, %zu cuts, %zu decode otherwise\n", cut_everywhere.bytes,
              cut_everywhere.cuts, cut_everywhere.differ);
  PrintRow("protocol", "well-formed traffic, 10 MB cut at every position: cuts that differ",
           static_cast<double>(cut_everywhere.differ), "cuts", "cuts made", static_cast<double>(cut_everywhere.cuts),
           "0", kestrovia::bench::GoalIf(cut_everywhere.differ == 0));
  return 0;
}
