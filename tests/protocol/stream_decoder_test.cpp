#include "protocol/stream_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrovia {
namespace {

using Messages = std::vector<Bytes>;
const Bytes kF0 = "\xf0";
const Bytes k80 = "\x80";

Messages Decode(const std::vector<Bytes>& reads, std::size_t limit = StreamDecoder::kDefaultHeldLimit) {
  StreamDecoder decoder(limit);
  Messages out;
  const StreamDecoder::Sink sink = [&](BytesView m) { out.emplace_back(m); };
  for (const auto& read : reads) decoder.Feed(read, sink);
  decoder.Flush(sink);
  return out;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all += p;
  return all;
}

// One row: the server's writes and the messages handed on. A notice, or a
// word at the very end of a read, is decided by that read, so such rows are
// cut only between writes.
struct StreamCase {
  const char* name;
  std::vector<Bytes> writes;
  Messages expected;
  bool cut_anywhere = true;
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class StreamDecoderTable : public testing::TestWithParam<StreamCase> {
 protected:
  static std::vector<std::size_t> CutPoints(const StreamCase& c) {
    std::vector<std::size_t> cuts;
    std::size_t offset = 0;
    for (const auto& w : c.writes) {
      for (std::size_t i = c.cut_anywhere ? 1 : w.size(); i <= w.size(); ++i) cuts.push_back(offset + i);
      offset += w.size();
    }
    cuts.pop_back();  // the end of the stream is no cut
    return cuts;
  }
};

TEST_P(StreamDecoderTable, EachWriteAsItsOwnRead) { EXPECT_EQ(Decode(GetParam().writes), GetParam().expected); }

TEST_P(StreamDecoderTable, AllWritesMergedInOneRead) {
  EXPECT_EQ(Decode({Join(GetParam().writes)}), GetParam().expected);
}

TEST_P(StreamDecoderTable, CutAtEverySplitPoint) {
  const Bytes all = Join(GetParam().writes);
  for (std::size_t cut : CutPoints(GetParam()))
    EXPECT_EQ(Decode({all.substr(0, cut), all.substr(cut)}), GetParam().expected) << "cut at " << cut;
}

TEST_P(StreamDecoderTable, ByteByByte) {
  if (!GetParam().cut_anywhere) GTEST_SKIP() << "where its reads end decides this stream";
  std::vector<Bytes> reads;
  for (char c : Join(GetParam().writes)) reads.emplace_back(1, c);
  EXPECT_EQ(Decode(reads), GetParam().expected);
}

const Bytes kFrame1 = "|255$anna$hi|";
const Bytes kFrame2 = "|-1$petr$a$b c|";
const Bytes kList = kF0 + "anna" + k80 + "petr" + k80 + kF0;

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamDecoderTable,
    testing::Values(
        StreamCase{"one_frame", {kFrame1}, {kFrame1}}, StreamCase{"two_frames", {kFrame1, kFrame2}, {kFrame1, kFrame2}},
        StreamCase{"frame_list_frame", {kFrame1, kList, kFrame2}, {kFrame1, kList, kFrame2}},
        StreamCase{"identification_then_list", {"identification", kList}, {"identification", kList}},
        StreamCase{"list_then_identification", {kList, "identification"}, {kList, "identification"}},
        StreamCase{"notice_then_frame", {"CallUp:anna", kFrame1}, {"CallUp:anna", kFrame1}, false},
        StreamCase{"notices_in_a_row", {"CallUp:anna", "CallUp:petr"}, {"CallUp:anna", "CallUp:petr"}, false},
        StreamCase{"notice_identification", {"CallUp:identification"}, {"CallUp:identification"}, false},
        // A nick may end like the start of "CallUp:"; it is still the nick.
        StreamCase{"notice_nick_ends_like_the_word", {"CallUp:MC"}, {"CallUp:MC"}, false},
        StreamCase{
            "notice_nick_ends_like_the_word_then_frame", {"CallUp:CallU", kFrame1}, {"CallUp:CallU", kFrame1}, false},
        StreamCase{
            "next_notice_cut_inside_its_word", {"CallUp:annaCal", "lUp:petr"}, {"CallUp:anna", "CallUp:petr"}, false},
        StreamCase{"junk_skipped", {"garbage\r\n", kFrame1, "xyz"}, {kFrame1}},
        StreamCase{"empty_frame_is_no_frame", {"||", kFrame1}, {kFrame1}},
        StreamCase{"bad_colour_does_not_cost_next", {"|12a$x$y|", kFrame1}, {kFrame1}},
        StreamCase{"no_dollar_does_not_cost_next", {"|hello|", kFrame2}, {kFrame2}},
        StreamCase{"stray_list_mark_before_frame", {kF0 + "oops", kFrame1}, {kF0 + "oops", kFrame1}},
        StreamCase{"identification_with_line_end", {"identification\r\n", kFrame1}, {kFrame1}, false},
        StreamCase{"lower_case_call_up", {"callup:x", kFrame1}, {kFrame1}},
        StreamCase{"empty_list", {kF0 + kF0}, {kF0 + kF0}},
        StreamCase{"unfinished_frame_flushed", {"|255$anna$hel"}, {"|255$anna$hel"}},
        StreamCase{"unfinished_list_flushed", {kF0 + "anna" + k80 + "pe"}, {kF0 + "anna" + k80 + "pe"}},
        StreamCase{"text_with_call_up_word", {"|1$a$CallUp:x identification|"}, {"|1$a$CallUp:x identification|"}},
        StreamCase{"only_junk", {"hello world"}, {}},
        // A nick may hold 0xF0 anywhere but at its start: the list ends at a
        // 0xF0 after 0x80 (or right after the opening one).
        StreamCase{"list_nick_holds_list_mark",
                   {kF0 + "anna" + k80 + "Mi" + kF0 + "a" + k80 + "petr" + k80 + kF0},
                   {kF0 + "anna" + k80 + "Mi" + kF0 + "a" + k80 + "petr" + k80 + kF0}},
        StreamCase{"list_nick_ends_with_list_mark",
                   {kF0 + "a" + kF0 + k80 + kF0, kFrame1},
                   {kF0 + "a" + kF0 + k80 + kF0, kFrame1}},
        StreamCase{"list_then_list", {kF0 + "a" + k80 + kF0, kList}, {kF0 + "a" + k80 + kF0, kList}},
        StreamCase{"notice_nick_holds_list_mark", {"CallUp:Mi" + kF0 + "a"}, {"CallUp:Mi" + kF0 + "a"}, false},
        StreamCase{"notice_then_list", {"CallUp:anna", kList}, {"CallUp:anna", kList}, false},
        // A bar inside a list ends it only when a whole frame runs from it
        // and closes before the list does.
        StreamCase{"list_nick_holds_bar", {kF0 + "a|b" + k80 + "c" + k80 + kF0}, {kF0 + "a|b" + k80 + "c" + k80 + kF0}},
        StreamCase{"list_nicks_hold_bars_then_frame",
                   {kF0 + "a|b" + k80 + "c|d" + k80 + kF0, kFrame1},
                   {kF0 + "a|b" + k80 + "c|d" + k80 + kF0, kFrame1}},
        StreamCase{"list_with_bar_cut_short_by_frame", {kF0 + "x|y", kFrame1}, {kF0 + "x|y", kFrame1}},
        // Words count only where a message may start, not inside junk.
        StreamCase{"junk_before_identification", {"xidentification"}, {}, false},
        StreamCase{"space_before_identification", {" identification"}, {}, false},
        // Ambiguous: requests merged, or one read a single read would ignore.
        StreamCase{"identification_twice_in_one_write",
                   {"identificationidentification"},
                   {"identification", "identification"}},
        StreamCase{
            "identification_then_notice_word", {"identificationCallUp:anna"}, {"identification", "CallUp:anna"}, false},
        StreamCase{"junk_before_notice", {"xCallUp:anna"}, {}, false},
        StreamCase{"junk_with_words_between_frames",
                   {kFrame1 + "xidentification xCallUp:a" + kFrame2},
                   {kFrame1, kFrame2},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads that decide what the stream holds, each with the messages handed on.
struct ReadsCase {
  const char* name;
  std::vector<Bytes> reads;
  Messages expected;
};

TEST(StreamDecoder, NoticeEndsWithItsReadUnlessTheNextCompletesTheWord) {
  const ReadsCase cases[] = {
      {"next_read_is_other_bytes", {"CallUp:MC", "xyz", kFrame1}, {"CallUp:MC", kFrame1}},
      {"word_completed_over_two_reads", {"CallUp:aC", "a", "llUp:b"}, {"CallUp:a", "CallUp:b"}},
      {"word_never_completed", {"CallUp:aC", "a"}, {"CallUp:aC"}},
      {"next_read_is_a_frame", {"CallUp:Ca", kFrame1}, {"CallUp:Ca", kFrame1}},
  };
  for (const ReadsCase& c : cases) EXPECT_EQ(Decode(c.reads), c.expected) << c.name;
}

// A frame cut by TCP is put together again; one whose next read starts with
// whole messages of its own ended where its read ended.
TEST(StreamDecoder, HeldFrameEndsWhenTheNextReadIsAMessageOfItsOwn) {
  const ReadsCase cases[] = {
      {"cut_in_the_text", {"|255$anna$h", "i|"}, {kFrame1}},
      {"cut_before_the_closing_bar", {"|255$anna$hi", "|"}, {kFrame1}},
      {"cut_before_the_closing_bar_then_frame", {"|255$anna$hi", "||1$a$b|"}, {kFrame1, "|1$a$b|"}},
      {"cut_before_the_closing_bar_then_notice", {"|255$anna$hi", "|CallUp:x"}, {kFrame1, "CallUp:x"}},
      {"text_goes_on_with_the_word", {"|255$anna$", "identification|"}, {"|255$anna$identification|"}},
      {"text_goes_on_with_a_list_mark", {"|1$a$x ", kF0 + "y|"}, {"|1$a$x " + kF0 + "y|"}},
      {"text_goes_on_with_a_list_mark_and_nick_end", {"|1$a$x ", kF0 + k80 + "|"}, {"|1$a$x " + kF0 + k80 + "|"}},
      {"then_identification", {"|255$anna$hi", "identification"}, {"|255$anna$hi", "identification"}},
      {"then_notice_and_frames",
       {"|255$anna$hi", "CallUp:petr", "|255$eva$yo|", "|255$ota$ok|"},
       {"|255$anna$hi", "CallUp:petr", "|255$eva$yo|", "|255$ota$ok|"}},
      {"then_list", {"|255$anna$hi", kList}, {"|255$anna$hi", kList}},
      {"then_notice_and_frame_in_one_read",
       {"|255$anna$hi", "CallUp:petr|255$eva$yo|"},
       {"|255$anna$hi", "CallUp:petr", "|255$eva$yo|"}},
      // Up to a whole frame the read is whole messages; what follows may be cut.
      {"then_frames_the_last_cut",
       {"|255$anna$hi", "|255$eva$yo||255$ota$o", "k|"},
       {"|255$anna$hi", "|255$eva$yo|", "|255$ota$ok|"}},
      {"then_notice_frame_and_list_cut",
       {"|255$anna$hi", "CallUp:petr|255$eva$yo|" + kF0 + "a", k80 + kF0},
       {"|255$anna$hi", "CallUp:petr", "|255$eva$yo|", kF0 + "a" + k80 + kF0}},
      {"text_goes_on_with_the_word_then_a_cut_list",
       {"|255$anna$", "CallUp:x|" + kF0 + "a"},
       {"|255$anna$CallUp:x|", kF0 + "a"}},
      {"text_goes_on_with_the_notice_word_and_more",
       {"|1$a$", "CallUp:x identification|"},
       {"|1$a$CallUp:x identification|"}},
      {"lone_bar_of_a_refused_frame_is_dropped", {"|12a$x$y|", kFrame1}, {kFrame1}},
      // Ambiguous: a text "x CallUp:y" cut before the word reads as a frame
      // that ended and a notice; the closing bar is then a lone "|".
      {"text_cut_before_the_notice_word", {"|1$a$x ", "CallUp:y", "|"}, {"|1$a$x ", "CallUp:y", "|"}},
  };
  for (const ReadsCase& c : cases) EXPECT_EQ(Decode(c.reads), c.expected) << c.name;
}

TEST(StreamDecoder, NoticeAndListInOneRead) {
  // Ambiguous: "Mi\xF0" "a" and a list, or "Mi" and a list whose first nick
  // is "a\xF0" "anna". The first 0xF0 opens the list.
  EXPECT_EQ(Decode({"CallUp:Mi" + kF0 + "a" + kList}), (Messages{"CallUp:Mi", kF0 + "a" + kList}));
  // Read apart, each is whole.
  EXPECT_EQ(Decode({"CallUp:Mi" + kF0 + "a", kList}), (Messages{"CallUp:Mi" + kF0 + "a", kList}));
}

TEST(StreamDecoder, ReadAfterANoticeGoesOnWithItsNick) {
  const ReadsCase cases[] = {
      {"rest_of_the_nick_then_notices",
       {"CallUp:n1", "2CallUp:n13CallUp:n14"},
       {"CallUp:n1", "CallUp:n13", "CallUp:n14"}},
      {"rest_of_the_nick_with_a_word_then_a_frame",
       {"CallUp:n", "identification" + kFrame1},
       {"CallUp:n", "identification", kFrame1}},
      {"rest_of_the_nick_then_a_frame", {"CallUp:an", "na xidentification" + kFrame1}, {"CallUp:an", kFrame1}},
      {"rest_of_the_nick_runs_over_reads", {"CallUp:a", "b", "cCallUp:d"}, {"CallUp:a", "CallUp:d"}},
      {"rest_of_the_nick_ends_inside_the_word", {"CallUp:a", "bCall", "Up:c"}, {"CallUp:a", "CallUp:c"}},
      {"a_read_of_its_own_after_it", {"CallUp:anna", "identification"}, {"CallUp:anna", "identification"}},
  };
  for (const ReadsCase& c : cases) EXPECT_EQ(Decode(c.reads), c.expected) << c.name;
}

TEST(StreamDecoder, EveryNoticeOfABurstCutIntoReadsCounts) {
  Bytes burst;
  for (int i = 0; i < 20000; ++i) burst += "CallUp:n" + std::to_string(i);
  for (const std::size_t read_size : {1, 2, 7, 8, 4093}) {
    std::vector<Bytes> reads;
    for (std::size_t at = 0; at < burst.size(); at += read_size) reads.push_back(burst.substr(at, read_size));
    const Messages out = Decode(reads);
    EXPECT_EQ(out.size(), 20000u) << "reads of " << read_size;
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
  EXPECT_FALSE(decoder.Holding());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "|255$anna$" + Bytes(40, 'x') + Bytes(40, 'y'));
  // The frame's tail and closing bar are junk now; the next frame still comes through.
  decoder.Feed(Bytes(10, 'z') + "|" + "|1$b$ok|", sink);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "|1$b$ok|");
}

TEST(StreamDecoder, HugeReadHoldsNoMoreThanTheBound) {
  StreamDecoder decoder;
  std::size_t handed = 0;
  const StreamDecoder::Sink sink = [&](BytesView m) { handed += m.size(); };
  const Bytes chunk(64 << 10, 'q');
  decoder.Feed(kF0, sink);
  for (int i = 0; i < 40; ++i) {
    decoder.Feed(chunk, sink);
    ASSERT_LE(decoder.HeldSize(), StreamDecoder::kDefaultHeldLimit);
  }
  EXPECT_GT(handed, 0u);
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
