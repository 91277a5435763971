#include "connection/chat_connection.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "connection_fakes.h"
#include "protocol/codec.h"

namespace kestrovia {
namespace {

using namespace kestrovia::testing;

const Bytes kNotice = "U\x9eivatel ";  // "ž" is 0x9E in Windows-1250
const Bytes kKnocks = " Na v\xe1s klepe";

class ChatConnectionTest : public ::testing::Test {
 protected:
  ChatConnectionTest() : connection(client, window, timer, [] { return Bytes("12:34:56"); }) {
    client.events = &connection;
    options.Nick = "anna";
    options.Color = 255;
    options.Address = "chat.example";
    options.Port = 4555;
    connection.SetOptions(&options);
  }
  void Connect() {
    connection.ConnectAtStart();
    client.Connected();
  }
  // Bytes that arrive, then a quiet stream: whatever waits for more is shown.
  void ReceiveThenQuiet(const Bytes& bytes) {
    client.Receive(bytes);
    if (timer.armed_ms >= 0) connection.OnIdleTimeout();
  }

  ScriptedTcpClient client;
  RecordingWindow window;
  ManualTimer timer;
  TOptions options;
  ChatConnection connection;
};

TEST_F(ChatConnectionTest, ConnectAtStartUsesTheOptions) {
  options.Port = -5;
  connection.ConnectAtStart();
  EXPECT_EQ(client.host, "chat.example");
  EXPECT_EQ(client.port, "-5");
  EXPECT_TRUE(client.active);
  EXPECT_EQ(client.state, csConnecting);
}

TEST_F(ChatConnectionTest, EmptyHostFailsWithTheClientsError) {
  options.Address.clear();
  EXPECT_THROW(
      {
        try {
          connection.ConnectAtStart();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Host not set");
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(ChatConnectionTest, IdentificationRequestIsAnsweredWithTheCurrentNick) {
  Connect();
  options.Nick = "petr";
  client.Receive("identification");
  // "identification\r\n" would be no request: answered once the stream is quiet.
  EXPECT_EQ(timer.armed_ms, kQuietMessageMs);
  connection.OnIdleTimeout();
  EXPECT_EQ(client.sent, std::vector<Bytes>{"|0$petr$identification|"});
}

TEST_F(ChatConnectionTest, ChatFrameBecomesALogLineAndANotification) {
  Connect();
  client.Receive("|255$anna$hi|");
  options.WriteTime = true;
  client.Receive("|-16777216$petr$a$b|");
  EXPECT_EQ(window.log, (std::vector<LogLine>{{"<anna> hi", 255}, {"[12:34:56] <petr> a$b", -16777216}}));
  EXPECT_EQ(window.notified, (std::vector<std::pair<Bytes, Bytes>>{{"anna", "hi"}, {"petr", "a$b"}}));
}

TEST_F(ChatConnectionTest, BadColourShowsNothing) {
  Connect();
  client.Receive("|12a$anna$hi|");
  EXPECT_TRUE(window.log.empty());
  EXPECT_TRUE(window.notified.empty());
}

TEST_F(ChatConnectionTest, CallUpNoticeIsGreyThenAttention) {
  Connect();
  ReceiveThenQuiet("CallUp:petr");
  EXPECT_EQ(window.log, (std::vector<LogLine>{{kNotice + "petr" + kKnocks, 0x808080}}));
  EXPECT_EQ(window.attention, 1);
  ReceiveThenQuiet("CallUp:identification");  // a notice and a request at once
  EXPECT_EQ(window.log.back().text, kNotice + "identification" + kKnocks);
  EXPECT_EQ(client.sent, std::vector<Bytes>{"|0$anna$identification|"});
}

TEST_F(ChatConnectionTest, UserListIsReplacedInOrder) {
  Connect();
  client.Receive(
      "\xf0"
      "anna\x80petr\x80"
      "anna\x80\xf0");
  // The closing 0xF0 might yet start a nick ("đuro"): shown once the stream is quiet.
  EXPECT_EQ(timer.armed_ms, kQuietMessageMs);
  connection.OnIdleTimeout();
  EXPECT_EQ(window.users, (std::vector<Bytes>{"anna", "petr", "anna"}));
  // A list that stops inside a nick shows its whole nicks after a while,
  // and the whole list when its rest comes.
  client.Receive(
      "\xf0"
      "x\x80y\xf0");
  EXPECT_EQ(timer.armed_ms, kHeldMessageTimeoutMs);
  connection.OnIdleTimeout();
  EXPECT_EQ(window.users, (std::vector<Bytes>{"x"}));
  client.Receive("z\x80\xf0|1$a$b|");
  EXPECT_EQ(window.users, (std::vector<Bytes>{"x", "y\xf0z"}));
}

TEST_F(ChatConnectionTest, MergedAndSplitReadsLoseNothing) {
  Connect();
  client.Receive(
      "|1$a$one||2$b$two|\xf0"
      "a\x80\xf0|3$c$th");
  EXPECT_EQ(timer.armed_ms, kHeldMessageTimeoutMs);
  client.Receive("ree|");
  EXPECT_EQ(timer.armed_ms, -1);
  ASSERT_EQ(window.log.size(), 3u);
  EXPECT_EQ(window.log[2], (LogLine{"<c> three", 3}));
  EXPECT_EQ(window.users, std::vector<Bytes>{"a"});
}

TEST_F(ChatConnectionTest, TextThatStopsArrivingIsShownAndItsRestFollows) {
  Connect();
  client.Receive("|1$a$cut");
  EXPECT_TRUE(window.log.empty());
  EXPECT_EQ(timer.armed_ms, kHeldMessageTimeoutMs);
  connection.OnIdleTimeout();
  EXPECT_EQ(window.log, (std::vector<LogLine>{{"<a> cut", 1}}));
  client.Receive(" short|");
  EXPECT_EQ(window.log, (std::vector<LogLine>{{"<a> cut", 1}, {"<a>  short", 1}}));
  EXPECT_EQ(timer.armed_ms, -1);
  EXPECT_EQ(window.notified.size(), 2u);
}

// A refused frame's closing bar may open the next frame: it is held, but
// nothing waits on a timer for it.
TEST_F(ChatConnectionTest, RefusedFrameLeavesNoTimerRunning) {
  Connect();
  client.Receive("|12 $a$t|");
  EXPECT_EQ(timer.armed_ms, -1);
  client.Receive("1$b$ok|");
  EXPECT_EQ(window.log, (std::vector<LogLine>{{"<b> ok", 1}}));
}

TEST_F(ChatConnectionTest, UnfinishedMessageIsHandledWhenTheConnectionCloses) {
  Connect();
  client.Receive(
      "\xf0"
      "anna\x80pe");
  client.inbox = "tr\x80\xf0";  // arrived together with the close
  client.Lost();
  // The list is handled, then emptied by the close.
  EXPECT_TRUE(window.users.empty());
  client.SetActive(false);
  client.SetActive(true);
  client.Connected();
  client.Receive("|1$b$fresh|");
  EXPECT_EQ(window.log, (std::vector<LogLine>{{"<b> fresh", 1}}));
}

TEST_F(ChatConnectionTest, SendingOnlyWhileConnected) {
  window.input = "hello";
  connection.SendInputLine();  // closed
  connection.ConnectAtStart();
  connection.SendInputLine();  // connecting
  connection.SendCallUp("petr");
  connection.SendIdentification();
  EXPECT_TRUE(client.sent.empty());
  EXPECT_EQ(window.input, "hello");  // kept, not lost
  client.Connected();
  connection.SendInputLine();
  connection.SendCallUp("petr");
  connection.SendIdentification();
  EXPECT_EQ(client.sent, (std::vector<Bytes>{"|255$anna$hello|", "|$petr$CallUp|", "|0$anna$identification|"}));
  EXPECT_EQ(window.input, "");
  EXPECT_TRUE(window.log.empty());  // own line shows only when relayed
}

TEST_F(ChatConnectionTest, InputLineIsSentExactlyAsTyped) {
  Connect();
  connection.SendInputLine();  // empty: nothing
  window.input = "   ";
  connection.SendInputLine();
  window.input = "a|b";
  connection.SendInputLine();
  EXPECT_EQ(client.sent, (std::vector<Bytes>{"|255$anna$   |",
                                             "|255$anna$a\xa6"
                                             "b|"}));
}

TEST_F(ChatConnectionTest, ClosingEmptiesTheListOnlyWhileActive) {
  Connect();
  window.users = {"x"};
  client.Lost();  // connection lost: Active still true
  EXPECT_TRUE(window.users.empty());
  EXPECT_EQ(client.state, csClosed);
  EXPECT_TRUE(client.active);

  window.users = {"x"};
  connection.Reconnect();  // from closed: a new attempt simply starts
  EXPECT_EQ(client.state, csConnecting);
  client.Connected();
  connection.Reconnect();  // from connected: the close empties the list
  EXPECT_TRUE(window.users.empty());
  EXPECT_EQ(client.state, csConnecting);

  window.users = {"x"};
  connection.Disconnect();
  EXPECT_TRUE(window.users.empty());
  EXPECT_FALSE(client.active);

  window.users = {"x"};
  connection.OnStateChange(csConnected, csClosed);  // teardown with Active false
  EXPECT_EQ(window.users, std::vector<Bytes>{"x"});
}

TEST_F(ChatConnectionTest, EventsAfterTheOptionsAreReleasedAreDropped) {
  Connect();
  connection.SetOptions(nullptr);
  client.Receive("|1$a$b|identification");
  client.Lost();
  EXPECT_TRUE(window.log.empty());
  EXPECT_TRUE(client.sent.empty());
}

TEST_F(ChatConnectionTest, ErrorInOneMessageDoesNotCostTheNext) {
  struct ThrowingWindow : RecordingWindow {
    void NotifyChatLine(BytesView nick, BytesView text) override {
      RecordingWindow::NotifyChatLine(nick, text);
      throw std::runtime_error("sound device");
    }
  } throwing;
  ChatConnection c(client, throwing, timer, [] { return Bytes("t"); });
  client.events = &c;
  c.SetOptions(&options);
  c.ConnectAtStart();
  client.Connected();
  std::vector<std::pair<Bytes, Bytes>> reported;
  c.SetErrorReport([&](std::string_view what, BytesView message) { reported.emplace_back(what, message); });
  client.Receive("|1$a$one||2$b$two|");
  EXPECT_EQ(throwing.log.size(), 2u);
  EXPECT_EQ(reported,
            (std::vector<std::pair<Bytes, Bytes>>{{"sound device", "|1$a$one|"}, {"sound device", "|2$b$two|"}}));
}

// The stream decoder hands on only messages: what is none (a bad colour,
// a piece of a word) never reaches the window, and nothing is reported.
TEST_F(ChatConnectionTest, WhatIsNoMessageNeverReachesTheWindow) {
  std::vector<std::pair<Bytes, Bytes>> reported;
  connection.SetErrorReport([&](std::string_view what, BytesView message) { reported.emplace_back(what, message); });
  Connect();
  for (const Bytes& read : {Bytes("|1$a$fine|"), Bytes("CallUp:petr"), Bytes("identification"),
                            Bytes("\xf0"
                                  "a\x80\xf0"),
                            Bytes("|zz$a$bad colour"), Bytes("identif")}) {
    client.Receive(read);
    connection.OnIdleTimeout();
  }
  client.Lost();
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(window.log.size(), 2u);  // the fine line and the call-up notice
  EXPECT_EQ(client.sent, std::vector<Bytes>{"|0$anna$identification|"});
}

// What the window shows for reads that arrive as written, each its own read,
// as a single read would show them where the stream can tell.
struct ReadsCase {
  const char* name;
  std::vector<Bytes> reads;
  std::vector<LogLine> log;
  std::vector<Bytes> users;  // "old" when untouched
  std::vector<Bytes> sent = {};
  friend void PrintTo(const ReadsCase& c, std::ostream* os) { *os << c.name; }
};

class ChatConnectionReads : public ChatConnectionTest, public ::testing::WithParamInterface<ReadsCase> {};

TEST_P(ChatConnectionReads, ShowWhatEachReadHolds) {
  const ReadsCase& c = GetParam();
  Connect();
  for (const Bytes& read : c.reads) client.Receive(read);
  if (timer.armed_ms >= 0) connection.OnIdleTimeout();  // whatever waits is shown as far as it goes
  EXPECT_EQ(window.log, c.log);
  EXPECT_EQ(window.users, c.users);
  EXPECT_EQ(client.sent, c.sent);
}

const Bytes kF0 = "\xf0";
const Bytes k80 = "\x80";
const Bytes kIdentify = "|0$anna$identification|";

INSTANTIATE_TEST_SUITE_P(
    Reads, ChatConnectionReads,
    ::testing::Values(
        ReadsCase{"list_nick_holds_list_mark",
                  {kF0 + "anna" + k80 + "Mi" + kF0 + "a" + k80 + "petr" + k80 + kF0},
                  {},
                  {"anna", "Mi" + kF0 + "a", "petr"}},
        ReadsCase{"notice_nick_holds_list_mark",
                  {"CallUp:Mi" + kF0 + "a"},
                  {{kNotice + "Mi" + kF0 + "a" + kKnocks, 0x808080}},
                  {"old"}},
        // A list's nick holds no bar: the bar ends the list early.
        ReadsCase{"bar_ends_a_list", {kF0 + "a" + k80 + "b|1$c$d|"}, {{"<c> d", 1}}, {"a", ""}},
        ReadsCase{"junk_before_identification", {"xidentification"}, {}, {"old"}},
        // Ambiguous: answered as two requests merged.
        ReadsCase{"identification_twice", {"identificationidentification"}, {}, {"old"}, {kIdentify, kIdentify}},
        ReadsCase{"junk_before_notice", {"xCallUp:anna"}, {}, {"old"}},
        ReadsCase{"blank_before_identification", {" identification"}, {}, {"old"}},
        // A text holds anything but a bar: a frame that has not closed
        // goes on with whatever comes, as a server's frame cut by TCP does.
        ReadsCase{"unclosed_frame_then_identification",
                  {"|255$anna$hi", "identification"},
                  {{"<anna> hiidentification", 255}},
                  {"old"}},
        ReadsCase{"unclosed_frame_then_notice_and_frames",
                  {"|255$anna$hi", "CallUp:petr", "|255$eva$yo|", "|255$ota$ok|"},
                  {{"<anna> hiCallUp:petr", 255}, {"<ota> ok", 255}},
                  {"old"}},
        // Windows-1250 writes "đ" as 0xF0: a text cut right before one, and
        // a list whose nick starts with one, then more.
        ReadsCase{"text_cut_before_list_mark",
                  {kF0 + "anna" + k80 + "petr" + k80 + kF0 + "|255$ivan$dobar dan, me", kF0 + "u nama||255$petr$ok|"},
                  {{"<ivan> dobar dan, me" + kF0 + "u nama", 255}, {"<petr> ok", 255}},
                  {"anna", "petr"}},
        ReadsCase{"list_nick_starts_with_list_mark",
                  {kF0 + "anna" + k80 + kF0 + "uro" + k80 + kF0, "CallUp:anna", "|255$petr$ahoj|"},
                  {{kNotice + "anna" + kKnocks, 0x808080}, {"<petr> ahoj", 255}},
                  {"anna", kF0 + "uro"}},
        ReadsCase{"frame_split_in_the_text", {"|255$anna$h", "i|"}, {{"<anna> hi", 255}}, {"old"}},
        // A raw "|" in a text reads as the end of that frame: merged frames
        // look exactly like it.
        ReadsCase{"raw_bar_in_a_text",
                  {"|255$eva$x||0$Admin$you are banned|"},
                  {{"<eva> x", 255}, {"<Admin> you are banned", 0}},
                  {"old"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalTimeText, DigitsOfEveryScriptAreAsciiDigits) {
  EXPECT_EQ(TimeCharToCp1250(U'\u0663'), '3');     // Arabic-Indic
  EXPECT_EQ(TimeCharToCp1250(U'\u06F9'), '9');     // Persian
  EXPECT_EQ(TimeCharToCp1250(U'\u1040'), '0');     // Myanmar
  EXPECT_EQ(TimeCharToCp1250(U'\uFF15'), '5');     // fullwidth
  EXPECT_EQ(TimeCharToCp1250(U'\u017E'), '\x9E');  // "ž"
  EXPECT_EQ(TimeCharToCp1250(U'\u03C0'), '?');     // "π"
}

TEST(LocalTimeText, HasHoursMinutesSeconds) {
  const Bytes t = LocalTimeText();
  EXPECT_GE(t.size(), 7u);
  EXPECT_EQ(std::count(t.begin(), t.end(), ':'), 2);
}

}  // namespace
}  // namespace kestrovia
