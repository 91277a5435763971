// The server's behaviour between several clients, against the real
// executable on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "server_fixture.h"

namespace kestrovia::server::testing {
namespace {

using Messages = std::vector<Bytes>;

TEST_F(ServerTest, EveryIdentifiedClientGetsEachNewListInOrderOfArrival) {
  auto anna = Connect();
  auto petr = Connect();
  auto cyril = Connect();

  anna->Identify("anna");
  EXPECT_EQ(anna->Next(), List({"anna"}));
  petr->Identify("petr");
  EXPECT_EQ(anna->Next(), List({"anna", "petr"}));
  EXPECT_EQ(petr->Next(), List({"anna", "petr"}));

  // Nothing reaches a client that has not identified: not the lists above,
  // nor chat lines or call-ups meant for the nick it is about to take.
  // Once petr has the line, the server has also handled the knock before it.
  anna->Send("|$cyril$CallUp||255$anna$before|");
  EXPECT_EQ(petr->Next(), Bytes("|255$anna$before|"));
  cyril->Identify("cyril");
  EXPECT_EQ(cyril->Next(), List({"anna", "petr", "cyril"}));
  EXPECT_EQ(anna->Next(), Bytes("|255$anna$before|"));
  EXPECT_EQ(anna->Next(), List({"anna", "petr", "cyril"}));
  EXPECT_EQ(petr->Next(), List({"anna", "petr", "cyril"}));

  // A second identification renames in place.
  anna->Identify("an\xECka");
  for (auto* c : {anna.get(), petr.get(), cyril.get()}) EXPECT_EQ(c->Next(), List({"an\xECka", "petr", "cyril"}));
  anna->Send("|1$anna$renamed|");
  for (auto* c : {anna.get(), petr.get(), cyril.get()}) EXPECT_EQ(c->Next(), Bytes("|1$an\xECka$renamed|"));

  // Leaving, or being cut off, sends the list of those who stay.
  petr->Close();
  EXPECT_EQ(anna->Next(), List({"an\xECka", "cyril"}));
  EXPECT_EQ(cyril->Next(), List({"an\xECka", "cyril"}));
}

TEST_F(ServerTest, ClientThatNeverIdentifiedLeavesWithoutAList) {
  auto anna = Connect();
  anna->Identify("anna");
  EXPECT_EQ(anna->Next(), List({"anna"}));
  { auto stranger = Connect(); }
  ASSERT_TRUE(server_->WaitForLog("disconnect #2"));
  anna->Send("|1$anna$end|");
  EXPECT_EQ(anna->Until("|1$anna$end|"), Messages{});
}

TEST_F(ServerTest, ATakenNickIsNumberedAndOnlyTheFirstOwnerGetsItsKnocks) {
  auto anna = Connect();
  auto first = Connect();
  auto second = Connect();
  auto third = Connect();
  anna->Identify("anna");
  ASSERT_EQ(anna->Next(), List({"anna"}));
  first->Identify("petr");
  ASSERT_EQ(first->Next(), List({"anna", "petr"}));
  second->Identify("petr");
  EXPECT_EQ(second->Next(), NickNotice("petr", "petr (2)", true));
  EXPECT_EQ(second->Next(), List({"anna", "petr", "petr (2)"}));
  // The server's own numbering cannot be claimed: this is a third petr.
  third->Identify("petr (2)");
  EXPECT_EQ(third->Next(), NickNotice("petr", "petr (3)", true));
  EXPECT_EQ(third->Next(), List({"anna", "petr", "petr (2)", "petr (3)"}));

  // Lists for everybody go out at their own pace, so they are left aside.
  auto without_lists = [](std::optional<Messages> messages) {
    if (messages) std::erase_if(*messages, [](const Bytes& m) { return m.front() == '\xF0'; });
    return messages;
  };
  anna->Send("|$petr$CallUp||$petr (2)$CallUp||1$anna$end|");
  EXPECT_EQ(without_lists(first->Until("|1$anna$end|")), Messages{"CallUp:anna"});
  EXPECT_EQ(without_lists(second->Until("|1$anna$end|")), Messages{"CallUp:anna"});
  EXPECT_EQ(without_lists(third->Until("|1$anna$end|")), Messages{});

  // Once the first owner has gone, the nick is free for the next claim.
  first->Close();
  EXPECT_EQ(without_lists(anna->Until(List({"anna", "petr (2)", "petr (3)"}))), Messages{"|1$anna$end|"});
  auto fourth = Connect();
  fourth->Identify("petr");
  EXPECT_EQ(fourth->Next(), List({"anna", "petr (2)", "petr (3)", "petr"}));
}

// Nicks that look like a present one (in another case, with spaces or
// invisible bytes, or with the server's numbering) are numbered as a taken
// one is, and their owners told so.
TEST_F(ServerTest, ALookalikeOfAPresentNickIsNumbered) {
  auto anna = Connect();
  anna->Identify("anna");
  ASSERT_EQ(anna->Next(), List({"anna"}));
  const std::vector<std::pair<Bytes, Bytes>> claims = {{"Anna", "Anna"},
                                                       {"ANNA", "ANNA"},
                                                       {"anna ", "anna"},
                                                       {" anna", "anna"},
                                                       {"anna\xA0", "anna"},
                                                       {"an\xADna", "anna"},
                                                       {"anna (3)", "anna"},
                                                       {"anna(2)", "anna"},
                                                       {"anna ( 2 )", "anna"},
                                                       {"a\x98nn\x81\x83"
                                                        "a",
                                                        "anna"}};
  std::vector<std::unique_ptr<RawClient>> others;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    others.push_back(Connect());
    others.back()->Identify(claims[i].first);
    const Bytes shown = claims[i].second + " (" + std::to_string(i + 2) + ")";
    EXPECT_EQ(others.back()->Next(), NickNotice(claims[i].second, shown, true)) << i;
    const auto list = others.back()->Next();
    ASSERT_TRUE(list);
    EXPECT_NE(list->find(shown + "\x80\xF0"), Bytes::npos) << *list;
  }
}

// One row: what anna (identified) sends, and what then reaches petr
// (identified) and anna herself before a marker line that anna sends last.
struct FrameCase {
  const char* name;
  std::vector<Bytes> writes;
  Messages at_petr;
  Messages at_anna;
  friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
};

class FrameFromIdentifiedClient : public ServerTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameFromIdentifiedClient, ReachesExactlyWhomItShould) {
  auto anna = Connect();
  auto petr = Connect();
  anna->Identify("anna");
  ASSERT_EQ(anna->Next(), List({"anna"}));
  petr->Identify("petr");
  ASSERT_EQ(petr->Next(), List({"anna", "petr"}));
  ASSERT_EQ(anna->Next(), List({"anna", "petr"}));

  for (const auto& write : GetParam().writes) anna->Send(write);
  anna->Send("|1$x$end|");
  EXPECT_EQ(petr->Until("|1$anna$end|"), GetParam().at_petr);
  EXPECT_EQ(anna->Until("|1$anna$end|"), GetParam().at_anna);
}

std::vector<FrameCase> FrameCases() {
  auto same = [](const char* name, std::vector<Bytes> writes, Messages relayed) {
    return FrameCase{name, std::move(writes), relayed, relayed};
  };
  return {
      same("SenderNickReplacedByIdentifiedNick", {"|255$petr$hi|"}, {"|255$anna$hi|"}),
      same("NegativeColour", {"|-16777216$anna$x|"}, {"|-16777216$anna$x|"}),
      same("HexadecimalColourSentAsDecimal", {"|0x1F$anna$x|"}, {"|31$anna$x|"}),
      same("DollarInTextKept", {"|1$anna$x$y|"}, {"|1$anna$x$y|"}),
      same("EmptyText", {"|5$anna$|"}, {"|5$anna$|"}),
      same("IdentificationWordWithAColourIsALine", {"|1$anna$identification|"}, {"|1$anna$identification|"}),
      same("TwoFramesInOneWrite", {"|1$anna$one||2$anna$two|"}, {"|1$anna$one|", "|2$anna$two|"}),
      same("FrameSplitOverWrites", {"|255$an", "na$h", "i|"}, {"|255$anna$hi|"}),
      same("BadColourDroppedNextFrameKept", {"|12a$anna$x||3$anna$y|"}, {"|3$anna$y|"}),
      same("FrameWithoutSeparatorsDropped", {"|hello|"}, {}),
      same("JunkBetweenFramesSkipped", {"noise\x01|1$anna$a|garbage\x80\xF0|2$anna$b|"}, {"|1$anna$a|", "|2$anna$b|"}),
      same("ServerMessagesFromAClientIgnored", {"CallUp:petr", "identification", "\xF0petr\x80\xF0"}, {}),
      same("CallUpWithAColourIsALine", {"|1$petr$CallUp|"}, {"|1$anna$CallUp|"}),
      {"CallUpReachesOnlyTheTarget", {"|$petr$CallUp|"}, {"CallUp:anna"}, {}},
      {"CallUpOnOneself", {"|$anna$CallUp|"}, {}, {"CallUp:anna"}},
      {"CallUpToAnAbsentNick", {"|$nobody$CallUp|"}, {}, {}},
      // The target is found as a nick is: in any case, with spaces or
      // invisible bytes.
      {"CallUpTargetMatchedAsNicksAre",
       {"|$ P\xAD"
        "etr\xA0$CallUp|"},
       {"CallUp:anna"},
       {}},
      {"CallUpCommandComparedExactly", {"|$petr$callup|", "|$petr$CallUp2|"}, {}, {}},
  };
}

INSTANTIATE_TEST_SUITE_P(Server, FrameFromIdentifiedClient, ::testing::ValuesIn(FrameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Generated texts with control bytes anywhere (CR and LF before a forged
// grey line among them): what every other client receives holds none of
// them, each replaced by '?', and every other byte unchanged and in order.
class RelayedTexts : public ServerTest {
 protected:
  std::vector<std::string> ServerArgs() const override {
    return {"--lines-per-second", "10000", "--line-burst", "10000", "--room-lines-per-second", "0"};
  }
};

TEST_F(RelayedTexts, NeverCarryAControlByte) {
  auto sender = Connect();
  auto anna = Connect();
  auto petr = Connect();
  sender->Identify("x");
  anna->Identify("anna");
  petr->Identify("petr");
  ASSERT_TRUE(anna->Until(List({"x", "anna", "petr"})));
  ASSERT_TRUE(petr->Until(List({"x", "anna", "petr"})));

  std::mt19937 random(8421504);
  auto below = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); };
  Bytes writes;
  Messages expected;
  for (int i = 0; i < 400; ++i) {
    Bytes text = i % 4 == 0 ? Bytes("ahoj\r\n|8421504$$Server kon\xE8\xED|") : Bytes();
    for (unsigned n = below(40); n > 0; --n) {
      // Half of them control bytes or DEL, the rest any byte; no bar.
      const char c = static_cast<char>(below(2) ? (below(33) == 32 ? 0x7F : below(32)) : below(256));
      if (c != '|') text += c;
    }
    text.erase(std::remove(text.begin(), text.end(), '|'), text.end());
    Bytes shown = text;
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') c = '?';
    }
    writes += "|1$x$" + text + "|";
    expected.push_back("|1$x$" + shown + "|");
  }
  sender->Send(writes + "|1$x$end|");
  EXPECT_EQ(anna->Until("|1$x$end|"), expected);
  EXPECT_EQ(petr->Until("|1$x$end|"), expected);
}

// One row: the nick a client claims and the one every other client sees.
struct NickCase {
  const char* name;
  Bytes claimed;
  Bytes shown;
  bool knock_as_claimed_arrives = true;
  friend void PrintTo(const NickCase& c, std::ostream* os) { *os << c.name; }
};

class ClaimedNick : public ServerTest, public ::testing::WithParamInterface<NickCase> {
 protected:
  // Two knocks in a row on the same target.
  std::vector<std::string> ServerArgs() const override { return {"--call-up-interval", "0"}; }
};

TEST_P(ClaimedNick, IsShownListedAndKnockedAlike) {
  const NickCase& c = GetParam();
  auto petr = Connect();
  auto other = Connect();
  petr->Identify("petr");
  ASSERT_EQ(petr->Next(), List({"petr"}));
  other->Identify(c.claimed);
  const Messages notice = c.shown == c.claimed ? Messages{} : Messages{NickNotice("", c.shown, false)};
  EXPECT_EQ(other->Until(List({"petr", c.shown})), notice);
  EXPECT_EQ(petr->Next(), List({"petr", c.shown}));

  other->Send("|1$" + c.claimed + "$hi|");
  EXPECT_EQ(petr->Next(), "|1$" + c.shown + "$hi|");
  // A knock names the nick as the list shows it, or as it was claimed.
  petr->Send("|$" + c.shown + "$CallUp|");
  EXPECT_EQ(other->Until("CallUp:petr"), Messages{"|1$" + c.shown + "$hi|"});
  petr->Send("|$" + c.claimed + "$CallUp||1$petr$end|");
  EXPECT_EQ(other->Until("|1$petr$end|"), c.knock_as_claimed_arrives ? Messages{"CallUp:petr"} : Messages{});
  // A knock from the nick names it as the list shows it.
  other->Send("|$petr$CallUp|");
  EXPECT_EQ(petr->Until("CallUp:" + c.shown), Messages{"|1$petr$end|"});
}

INSTANTIATE_TEST_SUITE_P(
    Server, ClaimedNick,
    ::testing::Values(NickCase{"Plain", "anna", "anna"},
                      NickCase{"Windows1250Letters", "\x8Aim\xF9nek", "\x8Aim\xF9nek"},
                      NickCase{"NickEndBecomesQuestionMark", "a\x80z", "a?z"},
                      NickCase{"ListMarkKeptWhereAListCarriesIt",
                               "Mi\xF0"
                               "a\xF0",
                               "Mi\xF0"
                               "a\xF0"},
                      NickCase{"LeadingListMarkBecomesQuestionMark", "\xF0ura", "?ura"},
                      NickCase{"ControlBytesBecomeQuestionMarks", "a\x01\tb\r\n\x7F", "a??b???"},
                      NickCase{"LongNickCut", Bytes(1000, 'n'), Bytes(32, 'n')},
                      // A receiver would cut a second notice "CallUp:anna" out of the knock.
                      NickCase{"CallUpInsideLosesItsColon", "xCallUp:anna", "xCallUp?anna"},
                      // "CallUp:identification" reads as a knock and a request to identify.
                      NickCase{"IdentificationIsReserved", "identification", "identification (2)", false},
                      NickCase{"IdentificationInAnyCaseAndSpacing", " Identi fication ", "Identi fication (2)", false},
                      // Only the server speaks with an empty nick: a claim that
                      // shows as nothing gets a name of the server's.
                      NickCase{"Empty", "", "host", false}, NickCase{"SpacesOnly", "   ", "host", false},
                      NickCase{"NoBreakSpacesOnly", "\xA0\xA0", "host", false},
                      NickCase{"SoftHyphensAndUndefinedBytesOnly", "\xAD\x81\x83\x88\x90\x98", "host", false},
                      NickCase{"SpacesAroundTrimmedAndRunsMadeOne", "  a \xA0 b ", "a b"},
                      NickCase{"InvisibleInsideRemoved", "an\xADna", "anna"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, LogsEachConnectIdentificationAndDisconnect) {
  auto anna = Connect();
  anna->Identify("an\xECka\\#9 forged");
  ASSERT_TRUE(anna->Next());
  anna->Close();
  EXPECT_TRUE(server_->WaitForLog("disconnect #1 (an\xC4\x9Bka\\x5C#9 forged): closed by client"));
  const std::string log = server_->LogText();
  EXPECT_NE(log.find("connect #1 from 127.0.0.1:"), std::string::npos) << log;
  // Windows-1250 shown as UTF-8; a backslash cannot pass for an escape.
  EXPECT_NE(log.find("identify #1 as an\xC4\x9Bka\\x5C#9 forged\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrovia::server::testing
