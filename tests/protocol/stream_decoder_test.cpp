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

TEST_P(StreamDecoderTable, EachWriteAsItsOwnRead) {
  EXPECT_EQ(Decode(GetParam().writes), GetParam().expected);
}

TEST_P(StreamDecoderTable, AllWritesMergedInOneRead) {
  EXPECT_EQ(Decode({Join(GetParam().writes)}), GetParam().expected);
}

TEST_P(StreamDecoderTable, CutAtEverySplitPoint) {
  const Bytes all = Join(GetParam().writes);
  for (std::size_t cut : CutPoints(GetParam()))
    EXPECT_EQ(Decode({all.substr(0, cut), all.substr(cut)}), GetParam().expected) << "cut at " << cut;
}

TEST_P(StreamDecoderTable, ByteByByte) {
  if (!GetParam().cut_anywhere) GTEST_SKIP() << "a notice ends with its read";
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
        StreamCase{"one_frame", {kFrame1}, {kFrame1}},
        StreamCase{"two_frames", {kFrame1, kFrame2}, {kFrame1, kFrame2}},
        StreamCase{"frame_list_frame", {kFrame1, kList, kFrame2}, {kFrame1, kList, kFrame2}},
        StreamCase{"identification_then_list", {"identification", kList}, {"identification", kList}},
        StreamCase{"list_then_identification", {kList, "identification"}, {kList, "identification"}},
        StreamCase{"notice_then_frame", {"CallUp:anna", kFrame1}, {"CallUp:anna", kFrame1}, false},
        StreamCase{"notices_in_a_row", {"CallUp:anna", "CallUp:petr"}, {"CallUp:anna", "CallUp:petr"}, false},
        StreamCase{"notice_identification", {"CallUp:identification"}, {"CallUp:identification"}, false},
        // A nick may end like the start of "CallUp:"; it is still the nick.
        StreamCase{"notice_nick_ends_like_the_word", {"CallUp:MC"}, {"CallUp:MC"}, false},
        StreamCase{"notice_nick_ends_like_the_word_then_frame", {"CallUp:CallU", kFrame1},
                   {"CallUp:CallU", kFrame1}, false},
        StreamCase{"next_notice_cut_inside_its_word", {"CallUp:annaCal", "lUp:petr"},
                   {"CallUp:anna", "CallUp:petr"}, false},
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
        StreamCase{"only_junk", {"hello world"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamDecoder, NoticeEndsWithItsReadUnlessTheNextCompletesTheWord) {
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    Messages expected;
  };
  const Case cases[] = {
      {"next_read_is_other_bytes", {"CallUp:MC", "xyz", kFrame1}, {"CallUp:MC", kFrame1}},
      {"word_completed_over_two_reads", {"CallUp:aC", "a", "llUp:b"}, {"CallUp:a", "CallUp:b"}},
      {"word_never_completed", {"CallUp:aC", "a"}, {"CallUp:aC"}},
      {"next_read_is_a_frame", {"CallUp:Ca", kFrame1}, {"CallUp:Ca", kFrame1}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.reads), c.expected) << c.name;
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
