// Invocation errors, bad and slow clients, and scale, against the real
// executable on loopback.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace kestrovia::server::testing {
namespace {

using Messages = std::vector<Bytes>;

struct InvocationCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string err = {};  // expected in standard error
  std::string out = {};  // expected in standard output
  friend void PrintTo(const InvocationCase& c, std::ostream* os) { *os << c.name; }
};

class Invocation : public ::testing::TestWithParam<InvocationCase> {};

TEST_P(Invocation, ExitsWithCodeAndMessage) {
  const InvocationCase& c = GetParam();
  const Finished run = ServerProcess::Run(c.args);
  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Server, Invocation,
    ::testing::Values(
        InvocationCase{"Help", {"--help"}, 0, "", "Usage: kestrovia-server [--listen ADDRESS] [--port N]"},
        InvocationCase{
            "BadLimit", {"--lines-per-second", "ten"}, 2, "kestrovia-server: bad value 'ten' for '--lines-per-second'"},
        InvocationCase{"BadPort", {"--port", "http"}, 2, "kestrovia-server: bad port 'http'"},
        InvocationCase{"BadAddress", {"--listen", "10.0.0.256"}, 2, "kestrovia-server: bad address '10.0.0.256'"},
        InvocationCase{"AddressNotOnThisMachine",
                       {"--listen", "192.0.2.1", "--port", "0"},
                       1,
                       "kestrovia-server: cannot listen on 192.0.2.1:0: Cannot assign requested address"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerPort, InUseIsAClearErrorAndFreeAgainRightAfterAStop) {
  auto first = ServerProcess::Start();
  ASSERT_TRUE(first);
  const std::string port = std::to_string(first->Port());
  const Finished second = ServerProcess::Run({"--port", port});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + port + ": Address already in use"), std::string::npos)
      << second.err;

  // The stopping server closes its connections first, which leaves them
  // waiting in TIME_WAIT; that must not keep a restart off the port.
  {
    RawClient client(first->Port());
    ASSERT_EQ(client.Next(), Bytes("identification"));
    EXPECT_EQ(first->Stop(), 0);
    EXPECT_TRUE(client.WaitClosed());
  }
  auto restarted = ServerProcess::Start({"--port", port});
  ASSERT_TRUE(restarted);
  RawClient client(restarted->Port());
  EXPECT_EQ(client.Next(), Bytes("identification"));
}

class ServerLimits : public ServerTest {
 protected:
  // Lines as fast as the sender writes them.
  std::vector<std::string> ServerArgs() const override {
    return {"--lines-per-second", "0", "--room-lines-per-second", "0"};
  }

  std::unique_ptr<RawClient> Join(BytesView nick, const Bytes& list) {
    auto client = Connect();
    client->Identify(nick);
    EXPECT_EQ(client->Next(), list);
    return client;
  }
};

TEST_F(ServerLimits, UnfinishedMessageOverTheBoundIsDroppedAndTheStreamRecovers) {
  auto anna = Join("anna", List({"anna"}));
  auto petr = Join("petr", List({"anna", "petr"}));
  ASSERT_EQ(anna->Next(), List({"anna", "petr"}));

  // Long frames go out whole...
  const Bytes long_text(16 * 1024 - 64, 'y');
  anna->Send("|1$anna$" + long_text + "|");
  // ...while a frame that has not ended within the longest line (16 KiB) is
  // given up, and the bar that finally closes it opens nothing.
  anna->Send("|2$anna$" + Bytes(200 * 1024, 'x'));
  anna->Send("||3$anna$after|");
  anna->Send("|1$x$end|");
  const Messages expected = {"|1$anna$" + long_text + "|", "|3$anna$after|"};
  EXPECT_EQ(petr->Until("|1$anna$end|"), expected);
  EXPECT_EQ(anna->Until("|1$anna$end|"), expected);
}

TEST_F(ServerLimits, ClientThatDoesNotReadIsDroppedWhileOthersGetEveryLine) {
  auto anna = Join("anna", List({"anna"}));
  RawClient slow(server_->Port(), 4096);
  ASSERT_EQ(slow.Next(), Bytes("identification"));
  slow.Identify("slow");
  ASSERT_EQ(anna->Next(), List({"anna", "slow"}));
  // From here on slow reads nothing.

  const Bytes text(12 * 1024, 'z');
  const std::string drop = "disconnect #2 (slow): output queue over 1024 KiB";
  // Each line is 12 KiB; the loop ends long before the limit unless the
  // server never drops slow. Every line comes back to anna meanwhile.
  int line = 0;
  for (; line < 4000 && server_->LogText().find(drop) == std::string::npos; ++line) {
    const Bytes frame = "|1$anna$" + std::to_string(line) + text + "|";
    anna->Send(frame);
    const auto before = anna->Until(frame);
    ASSERT_TRUE(before) << "line " << line << " did not come back";
    for (const auto& message : *before) ASSERT_EQ(message.front(), '\xF0');
  }
  EXPECT_LT(line, 4000);
  // The list without slow follows, at its own pace.
  EXPECT_TRUE(anna->Until(List({"anna"})));
  anna->Send("|1$anna$still here|");
  EXPECT_EQ(anna->Next(), Bytes("|1$anna$still here|"));
  EXPECT_TRUE(slow.WaitClosed());
}

TEST(ServerDescriptors, RunningOutPausesAcceptingWithoutLosingAnyone) {
  constexpr unsigned kLimit = 64;
  constexpr int kClients = 80;
  // A session cap above the descriptors, so that they run out first.
  auto server = ServerProcess::Start(
      {"--port", "0", "--max-clients", "1000", "--max-clients-per-address", "0", "--max-unidentified-per-address", "0",
       "--max-unidentified-per-24", "0", "--connects-per-second", "0"},
      kLimit);
  ASSERT_TRUE(server);
  {
    // One client's whole life while descriptors are plenty: a sanitizer build
    // checks each type the first time it meets it, through a pipe, which a
    // process out of descriptors cannot open.
    RawClient first(server->Port());
    ASSERT_EQ(first.Next(), Bytes("identification"));
    first.Identify("first");
    ASSERT_EQ(first.Next(), List({"first"}));
  }
  ASSERT_TRUE(server->WaitForLog("disconnect #1 "));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<RawClient>(server->Port()));
  ASSERT_TRUE(server->WaitForLog("cannot accept: Too many open files; retrying"));

  // The ones taken have been asked to identify; the others wait in the
  // backlog, asked nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int accepted = 0;
  while (accepted < kClients && clients[accepted]->Next(std::chrono::milliseconds(50)) == Bytes("identification")) {
    ++accepted;
  }
  // Room for all that wait once the first ones leave.
  ASSERT_GE(accepted, kClients - accepted);
  ASSERT_LT(accepted, kClients);

  // Freed descriptors let the waiting connections in, and they work.
  for (int i = 0; i < accepted; ++i) clients[i].reset();
  for (int i = accepted; i < kClients; ++i) EXPECT_EQ(clients[i]->Next(), Bytes("identification")) << i;
  clients.back()->Identify("last");
  EXPECT_EQ(clients.back()->Next(), List({"last"}));
  EXPECT_EQ(server->Stop(), 0);
}

struct WriteThreadsCase {
  const char* name;
  const char* threads;
  friend void PrintTo(const WriteThreadsCase& c, std::ostream* os) { *os << c.name; }
};

class WriteThreads : public ::testing::TestWithParam<WriteThreadsCase> {};

// Turns that write to many clients are shared between threads: every client
// still gets every line whole, each sender's lines in the order sent.
TEST_P(WriteThreads, EveryClientGetsEveryLineInOrder) {
  constexpr int kClients = 120;
  constexpr int kSenders = 3;
  constexpr int kLines = 40;
  auto server = ServerProcess::Start({"--port", "0", "--write-threads", GetParam().threads, "--lines-per-second", "0",
                                      "--room-lines-per-second", "0", "--max-clients-per-address", "0",
                                      "--max-unidentified-per-address", "0", "--max-unidentified-per-24", "0",
                                      "--connects-per-second", "0"});
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(server->Port()));
    ASSERT_EQ(clients.back()->Next(), Bytes("identification")) << i;
    clients.back()->Identify("u" + std::to_string(i));
  }
  // Everybody is listed once a list names the last of them.
  for (auto& client : clients) {
    for (;;) {
      const auto message = client->Next();
      ASSERT_TRUE(message);
      if (message->find("u" + std::to_string(kClients - 1) + "\x80\xF0") != Bytes::npos) break;
    }
  }
  // Long lines too, so that some writes are cut short and go on later.
  for (int line = 0; line < kLines; ++line) {
    for (int s = 0; s < kSenders; ++s) {
      clients[s]->Send("|1$u" + std::to_string(s) + "$" + std::to_string(line) + " " + Bytes(line * 100, 'x') + "|");
    }
  }
  for (int i = 0; i < kClients; ++i) {
    std::vector<int> next(kSenders, 0);
    for (int got = 0; got < kSenders * kLines; ++got) {
      const auto message = clients[i]->Next();
      ASSERT_TRUE(message) << "client " << i << " after " << got << " lines";
      if (message->front() == '\xF0') {
        --got;
        continue;
      }
      const int s = (*message)[4] - '0';
      ASSERT_TRUE(s >= 0 && s < kSenders) << *message;
      const int line = next[s]++;
      EXPECT_EQ(*message, "|1$u" + std::to_string(s) + "$" + std::to_string(line) + " " + Bytes(line * 100, 'x') + "|")
          << "client " << i;
    }
  }
  clients.clear();
  EXPECT_EQ(server->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Server, WriteThreads,
                         ::testing::Values(WriteThreadsCase{"One", "1"}, WriteThreadsCase{"Four", "4"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 5,000 held connections, 1,000 of them identified, one line to all of them.
TEST(ServerScale, FiveThousandClientsAndALineToOneThousand) {
  constexpr int kClients = 5000;
  constexpr int kIdentified = 1000;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The test holds one end of each connection and the server, which
  // inherits this limit, the other.
  const rlim_t wanted = kClients + 200;
  if (limit.rlim_max < wanted) GTEST_SKIP() << "descriptor hard limit " << limit.rlim_max << " below " << wanted;
  limit.rlim_cur = std::max(limit.rlim_cur, wanted);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  // 4,000 of them never identify: more than the default allows.
  auto server = ServerProcess::Start({"--port", "0", "--max-unidentified", "0", "--max-clients-per-address", "0",
                                      "--max-unidentified-per-address", "0", "--max-unidentified-per-24", "0",
                                      "--connects-per-second", "0"});
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawClient>> clients;
  clients.reserve(kClients);
  constexpr int kBatch = 500;  // keeps the listen backlog short
  for (int first = 0; first < kClients; first += kBatch) {
    for (int i = first; i < first + kBatch; ++i) clients.push_back(std::make_unique<RawClient>(server->Port()));
    for (int i = first; i < first + kBatch; ++i) ASSERT_EQ(clients[i]->Next(), Bytes("identification")) << i;
  }

  Bytes full_list = "\xF0";
  for (int i = 0; i < kIdentified; ++i) {
    const Bytes nick = "user" + std::to_string(i);
    clients[i]->Identify(nick);
    full_list += nick + "\x80";
  }
  full_list += "\xF0";
  // Lists that went out while others were still joining precede the last.
  for (int i = 0; i < kIdentified; ++i) {
    for (;;) {
      const auto message = clients[i]->Next();
      ASSERT_TRUE(message) << i;
      if (*message == full_list) break;
      ASSERT_EQ(message->front(), '\xF0') << i;
    }
  }

  clients[0]->Send("|255$user0$to everyone|");
  for (int i = 0; i < kIdentified; ++i) ASSERT_EQ(clients[i]->Next(), Bytes("|255$user0$to everyone|")) << i;
  // The last one had nothing while it was not identified. It comes in a
  // second of the log's own: beyond 100 identifications a second the log
  // only counts them.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  clients.back()->Identify("late");
  EXPECT_EQ(clients.back()->Next(), full_list.substr(0, full_list.size() - 1) + "late\x80\xF0");
  EXPECT_TRUE(server->WaitForLog("identify #5000 as late"));
  clients.clear();
  EXPECT_EQ(server->Stop(), 0);
}

}  // namespace
}  // namespace kestrovia::server::testing
