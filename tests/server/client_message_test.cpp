/*
 * Checks two steps on the way from raw client bytes to a usable message. The table hands
 * ClassifyClientMessage one whole message per row and compares the kind and the cut fields. The
 * stream test goes through Decode, which feeds a StreamDecoder set to client frames, and compares
 * the frames that come out without classifying them.
 */
#include "server/client_message.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/stream_decoder.h"

namespace kestrovia::server {
namespace {

using Kind = ClientMessage::Kind;

struct ClassifyCase {
  const char* name;
  Bytes message;
  Kind kind;
  // Fields a row leaves out are expected to be zero or empty, and they are still compared, so an
  // ignored message must come back with no field filled in.
  std::int32_t color = 0;
  Bytes nick = {};
  Bytes text = {};
  Bytes target = {};
  friend void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }
};

class Classify : public testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, FieldsAsCut) {
  const ClassifyCase& c = GetParam();
  const ClientMessage m = ClassifyClientMessage(c.message);
  ASSERT_EQ(m.kind, c.kind);
  EXPECT_EQ(m.color, c.color);
  EXPECT_EQ(m.nick, c.nick);
  EXPECT_EQ(m.text, c.text);
  EXPECT_EQ(m.target, c.target);
}

// The first dollar after the colour ends the nick, and the rest is text, dollars included:
// "|-1$a$x$y$|" gives -1, "a" and "x$y$". The word identification counts only with a colour of
// value 0 and directly after the nick. The last row splits its literal because the "a" of "anna"
// would otherwise be read as another hex digit of \xF0.
INSTANTIATE_TEST_SUITE_P(
    ClientMessage, Classify,
    testing::Values(ClassifyCase{"ChatFrame", "|255$anna$hi|", Kind::kChat, 255, "anna", "hi"},
                    ClassifyCase{"ChatTextWithDollars", "|-1$a$x$y$|", Kind::kChat, -1, "a", "x$y$"},
                    ClassifyCase{"Identification", "|0$anna$identification|", Kind::kIdentification, 0, "anna"},
                    ClassifyCase{"IdentificationColourByValue", "|x0$anna$identification|", Kind::kIdentification, 0,
                                 "anna"},
                    ClassifyCase{"IdentificationWordWithColourIsChat", "|7$anna$identification|", Kind::kChat, 7,
                                 "anna", "identification"},
                    ClassifyCase{"IdentificationWithDollarInNickIsChat", "|0$a$b$identification|", Kind::kChat, 0, "a",
                                 "b$identification"},
                    ClassifyCase{"CallUp", "|$petr$CallUp|", Kind::kCallUp, 0, "", "", "petr"},
                    ClassifyCase{"CallUpToEmptyNick", "|$$CallUp|", Kind::kCallUp},
                    ClassifyCase{"CallUpCommandOtherwiseIgnored", "|$petr$Wave|", Kind::kIgnored},
                    ClassifyCase{"CallUpTargetWithDollarIgnored", "|$a$b$CallUp|", Kind::kIgnored},
                    ClassifyCase{"CallUpWithoutCommandIgnored", "|$petr|", Kind::kIgnored},
                    ClassifyCase{"BadColourIgnored", "|12 $anna$hi|", Kind::kIgnored},
                    ClassifyCase{"UnfinishedFrameIgnored", "|255$anna$hi", Kind::kIgnored},
                    ClassifyCase{"LoneBarIgnored", "|", Kind::kIgnored},
                    ClassifyCase{"ServerWordIgnored", "identification", Kind::kIgnored},
                    ClassifyCase{"UserListIgnored",
                                 "\xF0"
                                 "anna\x80\xF0",
                                 Kind::kIgnored}),
    [](const auto& info) { return std::string(info.param.name); });

// One decoder sees all the reads, so a frame may start in one and end in another. Frames are
// copied out because the decoder is gone when the caller compares them.
std::vector<Bytes> Decode(const std::vector<Bytes>& reads) {
  StreamDecoder decoder(StreamDecoder::kDefaultHeldLimit, kClientFrames);
  std::vector<Bytes> out;
  for (const auto& read : reads) decoder.Feed(read, [&](BytesView m) { out.emplace_back(m); });
  return out;
}

TEST(ClientStream, KeepsCallUpFramesAndSkipsOtherSpans) {
  // The bar that ends the skipped "|$junk" also opens "|1$a$c|", so a decoder that swallowed it
  // with the junk would lose the last frame.
  const Bytes stream = "|$anna$CallUp||255$a$b||$x$y||0$n$identification||$junk|1$a$c|";
  const std::vector<Bytes> expected = {"|$anna$CallUp|", "|255$a$b|", "|0$n$identification|", "|1$a$c|"};
  EXPECT_EQ(Decode({stream}), expected);
  // Feeding the same stream in one-byte reads must give the same frames, wherever the reads happen
  // to be cut.
  std::vector<Bytes> bytewise;
  for (const char c : stream) bytewise.emplace_back(1, c);
  EXPECT_EQ(Decode(bytewise), expected);
}

}  // namespace
}  // namespace kestrovia::server
