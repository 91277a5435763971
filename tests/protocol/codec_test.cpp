/*
 * Pins the exact bytes the codec builds and what it reads back from them: chat frames, call-up
 * frames and notices, user lists, and the kind of a whole read. Builders are compared with literal
 * bytes, and some tests also feed a builder's output to the matching parser, in one case through
 * StreamDecoder as well. Conversions with many edge cases are tables of named rows, each run as
 * its own test. Many rows hold cut or malformed input, whose results are fixed here as strictly as
 * those of whole input.
 */
#include "protocol/codec.h"
#include "protocol/stream_decoder.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrovia {
namespace {

// Takes ints because a braced list of signed chars would reject values above 0x7F as narrowing;
// the cast keeps the low eight bits.
Bytes Hex(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(BuildFrames, WorkedBytes) {
  // Spells "|255$anna$hi|": 0x7C is the bar, 0x24 the dollar, and the colour goes out as decimal
  // digits, 0x32 0x35 0x35.
  EXPECT_EQ(BuildChatFrame(255, "anna", "hi"),
            Hex({0x7C, 0x32, 0x35, 0x35, 0x24, 0x61, 0x6E, 0x6E, 0x61, 0x24, 0x68, 0x69, 0x7C}));
  EXPECT_EQ(BuildChatFrame(0, "anna", "identification"), "|0$anna$identification|");
  // Spells "|$anna$CallUp|": a call-up frame has no colour, so the dollar directly follows the
  // opening bar.
  EXPECT_EQ(BuildCallUpFrame("anna", "CallUp"),
            Hex({0x7C, 0x24, 0x61, 0x6E, 0x6E, 0x61, 0x24, 0x43, 0x61, 0x6C, 0x6C, 0x55, 0x70, 0x7C}));
  EXPECT_EQ(BuildChatFrame(-1, "a", "b"), "|-1$a$b|");
  // The magnitude 2147483648 does not fit in an int32, so a builder that negated the colour before
  // printing it would overflow here.
  EXPECT_EQ(BuildChatFrame(std::numeric_limits<std::int32_t>::min(), "", ""), "|-2147483648$$|");
  EXPECT_EQ(BuildChatFrame(0, "", "  "), "|0$$  |");  // nothing trimmed
}

TEST(BuildFrames, TypedBarGoesOutAsBrokenBar) {
  // The bar is replaced because a raw one would end the frame early, while the dollar in the text
  // stays. The literal is split after \xa6 since the next letter, b, is a hex digit and would join
  // the escape.
  EXPECT_EQ(BuildChatFrame(1, "a|b", "x|y$z"),
            "|1$a\xa6"
            "b$x\xa6y$z|");
  EXPECT_EQ(BuildCallUpFrame("a|b", "CallUp"),
            "|$a\xa6"
            "b$CallUp|");
}

struct ColorCase {
  const char* name;
  const char* field;
  // Empty means the field does not convert, which must stay distinct from a colour of 0.
  std::optional<std::int32_t> value;
  // GoogleTest finds this through argument-dependent lookup and prints the row's name; without it
  // a failure would dump the struct's raw bytes.
  friend void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }
};

class ParseColorTest : public testing::TestWithParam<ColorCase> {};

TEST_P(ParseColorTest, Converts) { EXPECT_EQ(ParseColor(GetParam().field), GetParam().value); }

// Decimal must fit the signed range, so "2147483648" fails, but hex is taken as a 32-bit pattern,
// so "0xFFFFFFFF" gives -1. Leading hex zeros do not count towards the width: twelve digits ending
// in ff give 255, while the nine of "0x1FFFFFFFF" fail. A sign may precede the hex mark, so "-x10"
// is -16. Leading spaces are skipped, but anything left after the digits refuses the field. Row
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, ParseColorTest,
    testing::Values(ColorCase{"plain", "255", 255}, ColorCase{"leading_spaces", "  12", 12},
                    ColorCase{"trailing_space", "12 ", std::nullopt}, ColorCase{"trailing_letter", "12a", std::nullopt},
                    ColorCase{"empty", "", std::nullopt}, ColorCase{"only_spaces", "  ", std::nullopt},
                    ColorCase{"negative", "-1", -1}, ColorCase{"plus", "+7", 7},
                    ColorCase{"lone_sign", "-", std::nullopt}, ColorCase{"leading_zeros", "007", 7},
                    ColorCase{"max", "2147483647", 2147483647}, ColorCase{"max_plus_one", "2147483648", std::nullopt},
                    ColorCase{"min", "-2147483648", std::numeric_limits<std::int32_t>::min()},
                    ColorCase{"min_minus_one", "-2147483649", std::nullopt},
                    ColorCase{"huge", "99999999999999999999", std::nullopt}, ColorCase{"hex_x", "xff", 255},
                    ColorCase{"hex_X_upper", "XFF", 255}, ColorCase{"hex_0x", "0x1F", 31},
                    ColorCase{"hex_0X", "0X1f", 31}, ColorCase{"hex_pattern_negative", "0xFFFFFFFF", -1},
                    ColorCase{"hex_leading_zeros", "0x0000000000ff", 255},
                    ColorCase{"hex_nine_digits", "0x1FFFFFFFF", std::nullopt}, ColorCase{"hex_signed", "-x10", -16},
                    ColorCase{"hex_spaces", " 0x10", 16}, ColorCase{"hex_no_digits", "0x", std::nullopt},
                    ColorCase{"hex_bad_digit", "0xG", std::nullopt}, ColorCase{"space_after_sign", "- 1", std::nullopt},
                    ColorCase{"double_zero_x", "00x10", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseChatFrame, Fields) {
  auto frame = ParseChatFrame("|255$anna$hi|");
  // ASSERT rather than EXPECT: the lines below dereference the optional, which is undefined when
  // it is empty.
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->color, 255);
  EXPECT_EQ(frame->nick, "anna");
  EXPECT_EQ(frame->text, "hi");

  // Spells "|1$a$x$y|". It is a named variable so that it outlives the views checked below; a
  // temporary would be gone once the parse statement ended.
  const Bytes dollar_in_text = Hex({0x7C, 0x31, 0x24, 0x61, 0x24, 0x78, 0x24, 0x79, 0x7C});
  frame = ParseChatFrame(dollar_in_text);  // the views point into the read
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->color, 1);
  EXPECT_EQ(frame->nick, "a");
  EXPECT_EQ(frame->text, "x$y");  // "$" allowed in the text
}

TEST(ParseChatFrame, CutRuleEdges) {
  // Two frames in one read: only the first.
  auto frame = ParseChatFrame("|1$a$first||2$b$second|");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->text, "first");
  // Split after the colour's "$": empty text (and nick when cut inside it).
  frame = ParseChatFrame("|255$anna$h");
  // A colour closed by its dollar is enough for a result; a later cut empties fields but does not
  // fail the parse.
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->nick, "anna");
  EXPECT_EQ(frame->text, "");
  frame = ParseChatFrame("|255$an");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->nick, "");
  // No second "$": nick empty, one byte of "anna" dropped, no bar left.
  frame = ParseChatFrame("|255$anna");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->color, 255);
  EXPECT_EQ(frame->nick, "");
  EXPECT_EQ(frame->text, "");
  // Split inside the colour, no "$" at all, bad colour: conversion failures.
  EXPECT_FALSE(ParseChatFrame("|25"));
  EXPECT_FALSE(ParseChatFrame("|hello|"));
  // The space after 12 fails the colour, as in the "trailing_space" row, and the whole frame with
  // it, although nick and text are intact.
  EXPECT_FALSE(ParseChatFrame("|12 $a$b|"));
  EXPECT_FALSE(ParseChatFrame("|"));
}

struct ListCase {
  const char* name;
  Bytes read;
  std::vector<Bytes> nicks;
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

class ParseUserListTest : public testing::TestWithParam<ListCase> {};

TEST_P(ParseUserListTest, Nicks) { EXPECT_EQ(ParseUserList(GetParam().read), GetParam().nicks); }

// Kept as separate strings and joined with +, because in a literal such as "\xf0anna" the a would
// be read as part of the escape.
const Bytes kF0 = "\xf0";
const Bytes k80 = "\x80";

// Each 0x80 ends a nick. Where none is left, every remaining byte yields an empty nick, except a
// 0xF0 that is the read's last byte: "petr" and a closing mark give four, while 0xF0 "xy" gives
// three. A list without nicks still yields one empty nick, not an empty vector.
INSTANTIATE_TEST_SUITE_P(
    Reads, ParseUserListTest,
    testing::Values(ListCase{"two", kF0 + "anna" + k80 + "petr" + k80 + kF0, {"anna", "petr"}},
                    ListCase{"one", kF0 + "anna" + k80 + kF0, {"anna"}}, ListCase{"empty_list", kF0 + kF0, {""}},
                    ListCase{"lone_mark", kF0, {""}},
                    ListCase{"duplicates", kF0 + "anna" + k80 + "anna" + k80 + kF0, {"anna", "anna"}},
                    ListCase{"no_end_after_last", kF0 + "anna" + k80 + "petr" + kF0, {"anna", "", "", "", ""}},
                    ListCase{"trailing_bytes", kF0 + "anna" + k80 + kF0 + "xy", {"anna", "", "", ""}},
                    ListCase{"trailing_with_end", kF0 + "a" + k80 + kF0 + "b" + k80, {"a", kF0 + "b"}},
                    ListCase{"no_close", kF0 + "a" + k80 + "b" + k80, {"a", "b"}},
                    ListCase{"no_separator", kF0 + "abc", {"", "", ""}},
                    ListCase{"empty_nicks", kF0 + k80 + k80 + kF0, {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildUserList, EveryNickEndedThenClosed) {
  EXPECT_EQ(BuildUserList({"anna", "petr"}), kF0 + "anna" + k80 + "petr" + k80 + kF0);
  EXPECT_EQ(BuildUserList({""}), kF0 + k80 + kF0);
  // Differs on the wire from a list of one empty nick, yet both parse back to a single empty nick.
  EXPECT_EQ(BuildUserList({}), kF0 + kF0);
}

TEST(NickForUserList, ReplacesOnlyWhatWouldBreakAList) {
  EXPECT_EQ(NickForUserList("Mi" + kF0 + "a"), "Mi" + kF0 + "a");  // "Miđa" stays
  EXPECT_EQ(NickForUserList(kF0 + "ura" + kF0), "?ura" + kF0);
  // 0x80 and the bar are replaced wherever they stand, but 0xF0 inside the nick is kept.
  EXPECT_EQ(NickForUserList(k80 + "a" + kF0 + kF0 + "z|" + k80), "?a" + kF0 + kF0 + "z??");
  EXPECT_EQ(NickForUserList("\x8Aim\xF9nek ?$"), "\x8Aim\xF9nek ?$");
  EXPECT_EQ(NickForUserList(""), "");
  // Every list built of such nicks parses back to them, and a stream reads it as one message.
  const std::vector<Bytes> claimed = {kF0, "Mi" + kF0 + "a", "", kF0 + kF0, "x" + kF0, k80 + kF0 + k80};
  std::vector<Bytes> safe;
  for (const Bytes& nick : claimed) safe.push_back(NickForUserList(nick));
  const Bytes list = BuildUserList(std::vector<BytesView>(safe.begin(), safe.end()));
  EXPECT_EQ(ParseUserList(list), safe);
  std::vector<Bytes> messages;
  StreamDecoder decoder;
  // The frame after the list makes the decoder hand the list on within this call; a list alone
  // would be held, as more of it might follow.
  decoder.Feed(list + "|1$a$b|", [&](BytesView m) { messages.emplace_back(m); });
  EXPECT_EQ(messages, (std::vector<Bytes>{list, "|1$a$b|"}));
}

TEST(ParseUserList, LongListWithoutSeparatorsIsLinear) {
  // 16 << 20 is 16,777,216 bytes. A parser that searched the rest again for 0x80 at every byte
  // would need about 1.4e14 steps, so the test would hardly finish.
  const Bytes read = kF0 + Bytes(16 << 20, 'x');
  EXPECT_EQ(ParseUserList(read).size(), std::size_t{16} << 20);  // one empty nick per byte
}

struct RecognizeCase {
  const char* name;
  Bytes read;
  // Independent of kind: one read can be a call-up and also a request or a frame.
  bool call_up;
  Bytes call_up_nick;
  RecognizedRead::Kind kind;
  friend void PrintTo(const RecognizeCase& c, std::ostream* os) { *os << c.name; }
};

class RecognizeReadTest : public testing::TestWithParam<RecognizeCase> {};

TEST_P(RecognizeReadTest, Classifies) {
  const auto& c = GetParam();
  const RecognizedRead r = RecognizeRead(c.read);
  EXPECT_EQ(r.call_up, c.call_up);
  EXPECT_EQ(Bytes(r.call_up_nick), c.call_up_nick);
  EXPECT_EQ(r.kind, c.kind);
}

using K = RecognizedRead::Kind;
// "CallUp:" counts only at the start of the read and in this exact case. The nick is everything
// after the colon, and that same remainder also decides the kind, so "CallUp:identification" is
// both a knock and a request. The request word must match to the last byte: a line end after it
// makes the read ignored.
INSTANTIATE_TEST_SUITE_P(Reads, RecognizeReadTest,
                         testing::Values(RecognizeCase{"call_up", "CallUp:anna", true, "anna", K::kIgnored},
                                         RecognizeCase{"call_up_empty", "CallUp:", true, "", K::kIgnored},
                                         RecognizeCase{"call_up_lower_case", "callup:anna", false, "", K::kIgnored},
                                         RecognizeCase{"no_colon", "CallUpanna", false, "", K::kIgnored},
                                         RecognizeCase{"call_up_then_ident", "CallUp:identification", true,
                                                       "identification", K::kIdentificationRequest},
                                         RecognizeCase{"call_up_then_frame", "CallUp:|1$a$b|", true, "|1$a$b|",
                                                       K::kChatFrame},
                                         RecognizeCase{"ident", "identification", false, "", K::kIdentificationRequest},
                                         RecognizeCase{"ident_line_end", "identification\r\n", false, "", K::kIgnored},
                                         RecognizeCase{"ident_prefixed", "xidentification", false, "", K::kIgnored},
                                         RecognizeCase{"frame", "|1$a$b|", false, "", K::kChatFrame},
                                         RecognizeCase{"list", kF0 + "a" + k80 + kF0, false, "", K::kUserList},
                                         RecognizeCase{"colon_in_frame", "|1$a$CallUp:x|", false, "", K::kChatFrame},
                                         RecognizeCase{"other", "hello", false, "", K::kIgnored}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallUpNotice, BuiltForTheOneWhoKnocked) {
  EXPECT_EQ(BuildCallUpNotice("anna"), "CallUp:anna");
  // 0xF0 inside a nick travels unchanged in a notice and comes back as part of the nick.
  const Bytes notice = BuildCallUpNotice("Mi" + kF0 + "a");
  const RecognizedRead r = RecognizeRead(notice);
  EXPECT_TRUE(r.call_up);
  EXPECT_EQ(r.call_up_nick, "Mi" + kF0 + "a");
}

TEST(ParseCallUpFrame, ByShape) {
  EXPECT_EQ(ParseCallUpFrame(BuildCallUpFrame("petr", kCallUpCommand)), BytesView("petr"));
  // An empty nick is still a match, distinct from the empty optional given for a wrong shape.
  EXPECT_EQ(ParseCallUpFrame("|$$CallUp|"), BytesView(""));
  // Refused in turn: another command, a dollar in the nick, no command, no closing bar, a colour
  // before the first dollar, and a frame too short for both fields.
  for (const BytesView other : {"|$petr$Wave|", "|$a$b$CallUp|", "|$petr|", "|$petr$CallUp", "|1$petr$CallUp|", "|$|"})
    EXPECT_FALSE(ParseCallUpFrame(other)) << other;
}

}  // namespace
}  // namespace kestrovia
