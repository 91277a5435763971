#include "protocol/stream_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "protocol/codec.h"
#include "support/cut_check.h"
#include "support/wire_traffic.h"

namespace kestrovia {
namespace {

using Messages = std::vector<Bytes>;
using testing::Join;
const Bytes kF0 = "\xf0";
const Bytes k80 = "\x80";
// In a list of reads: the stream goes quiet here (the idle timer fired).
const Bytes kPause;

Messages Decode(const std::vector<Bytes>& reads, std::size_t limit = StreamDecoder::kDefaultHeldLimit) {
  StreamDecoder decoder(limit);
  Messages out;
  const StreamDecoder::Sink sink = [&](BytesView m) { out.emplace_back(m); };
  for (const auto& read : reads) {
    if (read.empty()) {
      decoder.Pause(sink);
    } else {
      decoder.Feed(read, sink);
    }
  }
  decoder.Flush(sink);
  return out;
}

Messages DecodeCutAt(BytesView stream, const std::vector<std::size_t>& cuts) {
  std::vector<Bytes> reads;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    reads.emplace_back(stream.substr(from, cut - from));
    from = cut;
  }
  reads.emplace_back(stream.substr(from));
  std::erase(reads, Bytes{});
  return Decode(reads);
}

// One row: the server's writes and the messages handed on, read as written,
// all in one read, cut in two at every byte, and byte by byte. Rows marked
// `starts_matter` hold junk, where a read's start is where a message may
// start; they are cut only between writes.
struct StreamCase {
  const char* name;
  std::vector<Bytes> writes;
  Messages expected;
  bool starts_matter = false;
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class StreamDecoderTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamDecoderTable, EachWriteAsItsOwnRead) { EXPECT_EQ(Decode(GetParam().writes), GetParam().expected); }

TEST_P(StreamDecoderTable, AllWritesMergedInOneRead) {
  EXPECT_EQ(Decode({Join(GetParam().writes)}), GetParam().expected);
}

TEST_P(StreamDecoderTable, CutAtEveryByte) {
  const StreamCase& c = GetParam();
  const Bytes all = Join(c.writes);
  std::vector<std::size_t> cuts;
  std::size_t offset = 0;
  for (const auto& w : c.writes) {
    for (std::size_t i = c.starts_matter ? w.size() : 1; i <= w.size(); ++i) cuts.push_back(offset + i);
    offset += w.size();
  }
  cuts.pop_back();  // the end of the stream is no cut
  for (const std::size_t cut : cuts) EXPECT_EQ(DecodeCutAt(all, {cut}), c.expected) << "cut at " << cut;
}

TEST_P(StreamDecoderTable, ByteByByte) {
  if (GetParam().starts_matter) GTEST_SKIP() << "where its reads start decides this stream";
  std::vector<Bytes> reads;
  for (char c : Join(GetParam().writes)) reads.emplace_back(1, c);
  EXPECT_EQ(Decode(reads), GetParam().expected);
}

const Bytes kFrame1 = "|255$anna$hi|";
const Bytes kFrame2 = "|-1$petr$a$b c|";
const Bytes kList = kF0 + "anna" + k80 + "petr" + k80 + kF0;

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamDecoderTable,
    ::testing::Values(
        StreamCase{"one_frame", {kFrame1}, {kFrame1}}, StreamCase{"two_frames", {kFrame1, kFrame2}, {kFrame1, kFrame2}},
        StreamCase{"frame_list_frame", {kFrame1, kList, kFrame2}, {kFrame1, kList, kFrame2}},
        StreamCase{"identification_then_list", {"identification", kList}, {"identification", kList}},
        StreamCase{"list_then_identification", {kList, "identification"}, {kList, "identification"}},
        StreamCase{"notice_then_frame", {"CallUp:anna", kFrame1}, {"CallUp:anna", kFrame1}},
        StreamCase{"notices_in_a_row", {"CallUp:anna", "CallUp:petr"}, {"CallUp:anna", "CallUp:petr"}},
        // A request ends no nick: "Noidentification" knocks as itself.
        StreamCase{"request_word_ends_a_notice_nick",
                   {"CallUp:Noidentification", kFrame1},
                   {"CallUp:Noidentification", kFrame1}},
        StreamCase{"notice_then_identification", {"CallUp:anna", "identification"}, {"CallUp:annaidentification"}},
        // A call-up of "identification" is also the request, as a read of its own is.
        StreamCase{"notice_identification", {"CallUp:identification"}, {"CallUp:identification"}},
        // A nick may end like the start of "CallUp:"; it is still the nick.
        StreamCase{"notice_nick_ends_like_the_word", {"CallUp:MC"}, {"CallUp:MC"}},
        StreamCase{"notice_nick_ends_like_the_word_then_frame", {"CallUp:CallU", kFrame1}, {"CallUp:CallU", kFrame1}},
        StreamCase{"next_notice_cut_inside_its_word", {"CallUp:annaCal", "lUp:petr"}, {"CallUp:anna", "CallUp:petr"}},
        StreamCase{"notice_nick_holds_list_mark", {"CallUp:Mi" + kF0 + "a"}, {"CallUp:Mi" + kF0 + "a"}},
        StreamCase{"notice_nick_starts_with_list_mark_then_frame",
                   {"CallUp:" + kF0 + "uro", kFrame1},
                   {"CallUp:" + kF0 + "uro", kFrame1}},
        StreamCase{"notice_then_list", {"CallUp:anna", kList}, {"CallUp:anna", kList}},
        // A knock and a list at once: the nick may hold "đ", and so may the
        // list's first nick. The knocker is present, so the list shows
        // which "đ" opened it; failing that, the last one did.
        StreamCase{"notice_nick_with_list_mark_then_a_list_with_it",
                   {"CallUp:Me" + kF0 + "imurec", kF0 + "petr" + k80 + "Me" + kF0 + "imurec" + k80 + kF0},
                   {"CallUp:Me" + kF0 + "imurec", kF0 + "petr" + k80 + "Me" + kF0 + "imurec" + k80 + kF0}},
        StreamCase{"notice_then_a_list_whose_first_nick_holds_list_mark",
                   {"CallUp:x", kF0 + "\xD0ur" + kF0 + "a" + k80 + "x" + k80 + kF0},
                   {"CallUp:x", kF0 + "\xD0ur" + kF0 + "a" + k80 + "x" + k80 + kF0}},
        StreamCase{"notice_nick_with_list_mark_then_a_list_without_it",
                   {"CallUp:Me" + kF0 + "imurec", kF0 + "petr" + k80 + "Me" + kF0 + "imurec2" + k80 + kF0},
                   {"CallUp:Me" + kF0 + "imurec", kF0 + "petr" + k80 + "Me" + kF0 + "imurec2" + k80 + kF0}},
        StreamCase{"junk_skipped", {"garbage\r\n", kFrame1, "xyz"}, {kFrame1}},
        StreamCase{"empty_frame_is_no_frame", {"||", kFrame1}, {kFrame1}},
        StreamCase{"bad_colour_does_not_cost_next", {"|12a$x$y|", kFrame1}, {kFrame1}},
        StreamCase{"no_dollar_does_not_cost_next", {"|hello|", kFrame2}, {kFrame2}},
        // A refused frame with a message right after it was a frame of its
        // own; otherwise its bar was a stray one before the next frame.
        StreamCase{"refused_frame_then_request_list_and_call_up",
                   {"|12 $petr$x|", "identification", kList, "CallUp:karel"},
                   {"identification", kList, "CallUp:karel"}},
        StreamCase{"stray_bar_before_a_frame", {"|garbage", kFrame1}, {kFrame1}},
        // A bar whose first bytes cannot begin a frame was a stray one, as a
        // text's raw bar relayed from a client that sends it unchanged.
        StreamCase{"stray_bar_then_call_up", {"|255$anna$ahoj|x|", "CallUp:petr"}, {"|255$anna$ahoj|", "CallUp:petr"}},
        StreamCase{"stray_bars_then_request_and_list",
                   {"|1$a$b||", "identification", "|" + kList},
                   {"|1$a$b|", "identification", kList}},
        StreamCase{"stray_list_mark_before_frame", {kF0 + "oops", kFrame1}, {kF0 + "oops", kFrame1}},
        StreamCase{"identification_with_line_end", {"identification\r\n", kFrame1}, {kFrame1}},
        StreamCase{"lower_case_call_up", {"callup:x", kFrame1}, {kFrame1}},
        StreamCase{"empty_list", {kF0 + kF0}, {kF0 + kF0}},
        StreamCase{"empty_list_then_list", {kF0 + kF0, kList}, {kF0 + kF0, kList}},
        // What the stream's end leaves of a frame is its text so far.
        StreamCase{"unfinished_frame_flushed", {"|255$anna$hel"}, {"|255$anna$hel|"}},
        // Before its text, as a read of its own: colour 255, nick and text empty.
        StreamCase{"unfinished_frame_before_its_text_as_a_read", {"|255$an"}, {"|255$an"}},
        StreamCase{"unfinished_list_flushed", {kF0 + "anna" + k80 + "pe"}, {kF0 + "anna" + k80 + "pe"}},
        StreamCase{"text_with_call_up_word", {"|1$a$CallUp:x identification|"}, {"|1$a$CallUp:x identification|"}},
        StreamCase{"only_junk", {"hello world"}, {}},
        // 0xF0 stands in lists wherever a nick may hold it: at the start
        // ("đuro"), inside, at the end, and as the whole nick.
        StreamCase{"list_nick_holds_list_mark",
                   {kF0 + "anna" + k80 + "Mi" + kF0 + "a" + k80 + "petr" + k80 + kF0},
                   {kF0 + "anna" + k80 + "Mi" + kF0 + "a" + k80 + "petr" + k80 + kF0}},
        StreamCase{"list_nick_ends_with_list_mark",
                   {kF0 + "a" + kF0 + k80 + kF0, kFrame1},
                   {kF0 + "a" + kF0 + k80 + kF0, kFrame1}},
        StreamCase{"list_nicks_start_with_list_mark",
                   {kF0 + kF0 + "uro" + k80 + kF0 + k80 + kF0 + "ak" + k80 + kF0, "identification"},
                   {kF0 + kF0 + "uro" + k80 + kF0 + k80 + kF0 + "ak" + k80 + kF0, "identification"}},
        StreamCase{"list_then_list", {kF0 + "a" + k80 + kF0, kList}, {kF0 + "a" + k80 + kF0, kList}},
        StreamCase{"list_then_notice", {kList, "CallUp:x"}, {kList, "CallUp:x"}},
        // A list's nick holds no bar: a bar ends the list, cut short, and
        // starts what follows.
        StreamCase{"bar_cuts_a_list_short", {kF0 + "x|y", kFrame1}, {kF0 + "x", kFrame1}},
        StreamCase{
            "bar_after_a_nick_cuts_a_list_short", {kF0 + "a" + k80 + "b", kFrame1}, {kF0 + "a" + k80 + "b", kFrame1}},
        // Texts hold 0xF0 and 0x80 anywhere.
        StreamCase{"text_starts_and_ends_with_list_marks",
                   {"|1$" + kF0 + "uro$" + kF0 + k80 + " me" + kF0 + "u nama " + k80 + kF0 + "|", kFrame1},
                   {"|1$" + kF0 + "uro$" + kF0 + k80 + " me" + kF0 + "u nama " + k80 + kF0 + "|", kFrame1}},
        // The two readings that lost lines: a text cut right before "đ", and
        // a list whose second nick starts with it, each followed by more.
        StreamCase{"text_cut_before_list_mark",
                   {"|255$ivan$dobar dan, me", kF0 + "u nama|", "|255$petr$ok|"},
                   {"|255$ivan$dobar dan, me" + kF0 + "u nama|", "|255$petr$ok|"}},
        StreamCase{"list_nick_starts_with_list_mark_then_notice_and_frame",
                   {kF0 + "anna" + k80 + kF0 + "uro" + k80 + kF0, "CallUp:anna", "|255$petr$ahoj|"},
                   {kF0 + "anna" + k80 + kF0 + "uro" + k80 + kF0, "CallUp:anna", "|255$petr$ahoj|"}},
        // A run of request words in a nick is no request when what follows
        // the run starts no message: the list goes on, however it is cut.
        StreamCase{"list_nick_of_request_words",
                   {kF0 + kF0 + "identificationidentification" + k80 + "CallUp:b" + k80 + kF0},
                   {kF0 + kF0 + "identificationidentification" + k80 + "CallUp:b" + k80 + kF0}},
        StreamCase{"knock_nick_ends_with_list_mark_then_list_nick_of_request_words",
                   {"CallUp:Ma" + kF0, kF0 + "identificationidentification" + k80 + "CallUp:b" + k80 + kF0},
                   {"CallUp:Ma" + kF0 + kF0 + "identificationidentification" + k80, "CallUp:b" + k80 + kF0}},
        // Words count only where a message may start, not inside junk.
        StreamCase{"junk_before_identification", {"xidentification"}, {}, true},
        StreamCase{"space_before_identification", {" identification"}, {}, true},
        // Ambiguous: requests merged, or one read a single read would ignore.
        StreamCase{"identification_twice_in_one_write",
                   {"identificationidentification"},
                   {"identification", "identification"}},
        StreamCase{"identification_then_notice_word", {"identificationCallUp:anna"}, {"identification", "CallUp:anna"}},
        StreamCase{"junk_before_notice", {"xCallUp:anna"}, {}, true},
        StreamCase{"junk_with_words_between_frames",
                   {kFrame1 + "xidentification xCallUp:a" + kFrame2},
                   {kFrame1, kFrame2},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Made-up server traffic: read whole it gives exactly the messages made, and
// cut anywhere, once or many times, it gives what it gives whole.
class GeneratedTraffic : public ::testing::TestWithParam<bool> {};

TEST_P(GeneratedTraffic, AnyCutDecodesAsTheWhole) {
  const bool unambiguous = GetParam();
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    testing::RandomBytes source(seed);
    const Messages made = testing::MakeTraffic(source, 12, {unambiguous, 40, 120});
    const Bytes all = Join(made);
    const Messages whole = Decode({all});
    if (unambiguous) {
      ASSERT_EQ(whole, made) << "seed " << seed;
    }
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
      ASSERT_EQ(DecodeCutAt(all, {cut}), whole) << "seed " << seed << ", cut at " << cut;
    }
    for (int round = 0; round < 20; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t i = 0, count = 1 + source.Below(12); i < count; ++i)
        cuts.push_back(1 + source.Below(all.size()));
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      std::erase(cuts, all.size());
      ASSERT_EQ(DecodeCutAt(all, cuts), whole) << "seed " << seed << ", round " << round;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < all.size(); ++cut) every_byte.push_back(cut);
    ASSERT_EQ(DecodeCutAt(all, every_byte), whole) << "seed " << seed << ", byte by byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Traffic, GeneratedTraffic, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unambiguous" : "AnyBytes"; });

// What a pause shows, and what the bytes after it add.
struct PauseCase {
  const char* name;
  std::vector<Bytes> reads;  // kPause where the stream goes quiet
  Messages expected;
};

TEST(StreamDecoder, APauseShowsWhatIsHeldAndLosesNothing) {
  const PauseCase cases[] = {
      {"text_shown_then_its_rest",
       {"|255$ivan$dobar dan, me", kPause, kF0 + "u nama||255$petr$ok|"},
       {"|255$ivan$dobar dan, me|", "|255$ivan$" + kF0 + "u nama|", "|255$petr$ok|"}},
      {"text_over_two_pauses",
       {"|255$a$hi", kPause, " there", kPause, "!|"},
       {"|255$a$hi|", "|255$a$ there|", "|255$a$!|"}},
      {"pause_before_the_closing_bar", {"|255$a$hi", kPause, "|" + kFrame1}, {"|255$a$hi|", kFrame1}},
      {"pause_before_the_text", {"|255$an", kPause, "na$hi|"}, {"|255$anna$hi|"}},
      {"list_shown_then_grown",
       {kF0 + "anna" + k80 + kF0, kPause, "uro" + k80 + kF0, kFrame1},
       {kF0 + "anna" + k80 + kF0, kF0 + "anna" + k80 + kF0 + "uro" + k80 + kF0, kFrame1}},
      {"list_shown_once", {kList, kPause, kPause, kFrame1}, {kList, kFrame1}},
      {"whole_nicks_of_a_list_shown",
       {kF0 + "anna" + k80 + "pe", kPause, "tr" + k80 + kF0, kFrame1},
       {kF0 + "anna" + k80 + kF0, kList, kFrame1}},
      {"notice_shown_once", {"CallUp:an", kPause, "na" + kFrame1}, {"CallUp:an", kFrame1}},
      // A nick may end like the start of "CallUp:" ("Jiri", "TomC"): shown
      // whole; what follows still decides where it ends.
      {"notice_shown_whole_when_it_ends_like_a_word", {"CallUp:Jiri", kPause, kFrame1}, {"CallUp:Jiri", kFrame1}},
      {"notice_shown_whole_then_the_next_notice",
       {"CallUp:annaCal", kPause, "lUp:petr", kPause},
       {"CallUp:annaCal", "CallUp:petr"}},
      // What a pause showed of a nick stays the nick: a list much later
      // does not reopen it ("građanin").
      {"notice_nick_with_list_mark_then_a_list",
       {"CallUp:gra" + kF0 + "anin", kPause, kList},
       {"CallUp:gra" + kF0 + "anin", kList}},
      {"notice_nick_ends_with_list_mark_then_a_list",
       {"CallUp:Mi" + kF0 + "a" + kF0, kPause, kList},
       {"CallUp:Mi" + kF0 + "a" + kF0, kList}},
      {"empty_text_shown_when_its_bar_comes", {"|255$anna$", kPause, "|"}, {"|255$anna$|"}},
      {"request_answered_at_the_pause", {"identification", kPause, kList}, {"identification", kList}},
      {"word_waits", {"Cal", kPause, "lUp:x" + kFrame1}, {"CallUp:x", kFrame1}},
      {"end_after_a_pause", {"|255$a$hi", kPause, " more"}, {"|255$a$hi|", "|255$a$ more|"}},
  };
  for (const PauseCase& c : cases) EXPECT_EQ(Decode(c.reads), c.expected) << c.name;
}

// However long the stream goes quiet, wherever: no text is lost, every
// call-up and request counts once, and the user list ends as it would. One
// place is left out: a list right after a call-up, quiet before its first
// 0x80 has come, reads as more of the call-up's nick (a nick may hold 0xF0,
// and what a pause showed of one is not read again).
TEST(StreamDecoder, APauseAnywhereLosesNoText) {
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    testing::RandomBytes source(seed);
    const Messages made = testing::MakeTraffic(source, 10, {true, 20, 100});
    const Bytes all = Join(made);
    const testing::Effects whole = testing::EffectsOf(Decode({all}));
    const std::vector<bool> left_out = testing::PausesLeftOut(made);
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
      if (left_out[cut]) continue;
      const testing::Effects paused = testing::EffectsOf(testing::DecodePausedAt(all, cut));
      ASSERT_EQ(paused.text, whole.text) << "seed " << seed << ", pause at " << cut;
      ASSERT_EQ(paused.call_ups, whole.call_ups) << "seed " << seed << ", pause at " << cut;
      ASSERT_EQ(paused.requests, whole.requests) << "seed " << seed << ", pause at " << cut;
      ASSERT_EQ(paused.last_list, whole.last_list) << "seed " << seed << ", pause at " << cut;
    }
  }
}

// How long to wait before a pause: a message whole unless more follows only
// briefly, one that lacks its rest longer, and nothing when a pause would
// show nothing new.
TEST(StreamDecoder, LacksWhatTheHeldMessageLacks) {
  using Lack = StreamDecoder::Lack;
  const struct {
    Bytes read;
    Lack lack;
  } cases[] = {
      {kFrame1, Lack::kNothing},
      {"|255$anna$h", Lack::kRest},
      {"|255$anna$", Lack::kNothing},
      {"|255$an", Lack::kNothing},
      {"|12 $a$t|", Lack::kNothing},  // only the refused frame's bar is held
      {kList, Lack::kEnd},
      {kF0 + "anna" + k80 + "pe", Lack::kRest},
      {"CallUp:anna", Lack::kEnd},
      {"identification", Lack::kEnd},
      {"identif", Lack::kNothing},
  };
  for (const auto& c : cases) {
    StreamDecoder decoder;
    decoder.Feed(c.read, [](BytesView) {});
    EXPECT_EQ(decoder.Lacks(), c.lack) << c.read;
    decoder.Pause([](BytesView) {});
    EXPECT_EQ(decoder.Lacks(), Lack::kNothing) << c.read;
  }
}

TEST(StreamDecoder, EveryNoticeOfABurstCutIntoReadsCounts) {
  Bytes burst;
  for (int i = 0; i < 20000; ++i) burst += "CallUp:n" + std::to_string(i);
  for (const std::size_t read_size : {1, 2, 7, 8, 4093}) {
    std::vector<Bytes> reads;
    for (std::size_t at = 0; at < burst.size(); at += read_size) reads.push_back(burst.substr(at, read_size));
    const Messages out = Decode(reads);
    ASSERT_EQ(out.size(), 20000u) << "reads of " << read_size;
    EXPECT_EQ(out.back(), "CallUp:n19999");
  }
}

TEST(StreamDecoder, AReadStartsWhereAMessageMayStart) {
  EXPECT_EQ(Decode({"Welcome\r\n", "identification"}), Messages{"identification"});
  EXPECT_EQ(Decode({"xyz", "CallUp:anna"}), Messages{"CallUp:anna"});
}

TEST(StreamDecoder, HeldBytesAreBounded) {
  StreamDecoder decoder(64);
  Messages out;
  const StreamDecoder::Sink sink = [&](BytesView m) { out.emplace_back(m); };
  decoder.Feed("|255$anna$" + Bytes(40, 'x'), sink);
  EXPECT_TRUE(decoder.Holding());
  EXPECT_TRUE(out.empty());
  decoder.Feed(Bytes(40, 'y'), sink);  // past the bound: handed on as it stands
  EXPECT_LT(decoder.HeldSize(), 8u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "|255$anna$" + Bytes(40, 'x') + Bytes(40, 'y'));
  // The rest of that frame, to its closing bar, is dropped; the next frame comes through.
  decoder.Feed(Bytes(100, 'z') + "|" + "|1$b$ok|", sink);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "|1$b$ok|");
}

TEST(StreamDecoder, HugeReadHoldsNoMoreThanTheBound) {
  // A list without a single whole nick shows nothing, nor does a call-up;
  // a frame shows as it stands.
  for (const Bytes& start : {kF0, Bytes("CallUp:"), Bytes("CallUp:x") + kF0, Bytes("|1$a$")}) {
    StreamDecoder decoder;
    std::size_t handed = 0;
    const StreamDecoder::Sink sink = [&](BytesView m) { handed += m.size(); };
    const Bytes chunk(64 << 10, 'q');
    decoder.Feed(start, sink);
    for (int i = 0; i < 80; ++i) {
      decoder.Feed(chunk, sink);
      ASSERT_LE(decoder.HeldSize(), StreamDecoder::kDefaultHeldLimit) << start;
    }
    EXPECT_EQ(handed > 0, start[0] == '|') << start;
  }
}

// "nick0" to "nick29": a list of 202 bytes, longer than a bound of 100.
Bytes ListOfThirtyNicks() {
  Bytes list = kF0;
  for (int i = 0; i < 30; ++i) list += "nick" + std::to_string(i) + k80;
  return list + kF0;
}

// A list longer than the bound shows its whole nicks so far; the rest of it
// is dropped, and what follows comes through.
TEST(StreamDecoder, ListPastTheBoundKeepsItsWholeNicks) {
  const Bytes list = ListOfThirtyNicks();
  Messages out;
  StreamDecoder decoder(100);
  const StreamDecoder::Sink sink = [&](BytesView m) { out.emplace_back(m); };
  for (std::size_t at = 0; at < list.size(); at += 7) decoder.Feed(BytesView(list).substr(at, 7), sink);
  decoder.Feed(kFrame1, sink);
  ASSERT_EQ(out.size(), 2u);
  const std::vector<Bytes> nicks = ParseUserList(out[0]);
  ASSERT_GE(nicks.size(), 5u);
  for (std::size_t i = 0; i < nicks.size(); ++i) EXPECT_EQ(nicks[i], "nick" + std::to_string(i));
  EXPECT_EQ(out[1], kFrame1);
}

// A list cut short by the bound right after its last 0xF0: what follows it
// is still read as the stream's next messages.
TEST(StreamDecoder, MessagesAfterAListPastTheBoundComeThrough) {
  const Bytes list = ListOfThirtyNicks();
  Messages out;
  StreamDecoder decoder(100);
  const StreamDecoder::Sink sink = [&](BytesView m) { out.emplace_back(m); };
  decoder.Feed(list, sink);
  decoder.Feed("CallUp:anna" + kFrame1, sink);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], "CallUp:anna");
  EXPECT_EQ(out[2], kFrame1);
}

TEST(StreamDecoder, ResetDropsHeldBytes) {
  StreamDecoder decoder;
  Messages out;
  const StreamDecoder::Sink sink = [&](BytesView m) { out.emplace_back(m); };
  decoder.Feed("|255$an", sink);
  decoder.Reset();
  decoder.Feed("|1$b$c|", sink);
  EXPECT_EQ(out, Messages{"|1$b$c|"});
}

}  // namespace
}  // namespace kestrovia
