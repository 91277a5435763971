// Hostile and careless clients against the real executable on loopback:
// each row runs one attack briefly, then a well-behaved pair of users must
// still chat, the server's memory must stay under a bound, and the attacker
// is the one slowed or dropped. Each row runs twice: with plain attackers,
// and with attackers speaking TLS to the TLS port while one good user is
// plain and the other speaks TLS (a row that only makes sense on one
// transport says so).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "certificate_folder.h"
#include "protocol/codec.h"
#include "server_fixture.h"
#include "tls_client.h"

namespace kestrovia::server::testing {
namespace {

using Messages = std::vector<Bytes>;
using Clock = std::chrono::steady_clock;

// Sanitizer builds keep freed memory in quarantine, so their peak says little.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kRssCap = std::size_t{1} << 30;
#else
constexpr std::size_t kRssCap = std::size_t{128} << 20;
#endif

// A loopback address per attacking host: all of 127.0.0.0/8 is this machine.
std::string Host(int group, int i) { return "127.0." + std::to_string(group) + "." + std::to_string(i + 1); }

std::size_t Count(const Messages& messages, BytesView wanted) {
  return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), Bytes(wanted)));
}

std::size_t CountLog(const std::string& log, std::string_view text) {
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// Log lines of one kind ("identify #"), each after its time stamp, and the
// lines that count those left out: "N more <what>" on its own, or
// "(and N more before)" behind the next one logged.
struct Tally {
  std::size_t logged = 0;
  std::size_t counted = 0;
  std::size_t Total() const { return logged + counted; }
};
Tally TallyLog(const std::string& log, std::string_view kind, std::string_view more) {
  constexpr std::size_t kStamp = 20;  // "YYYY-MM-DD HH:MM:SS "
  Tally tally;
  std::size_t begin = 0;
  for (std::size_t end = log.find('\n'); end != std::string::npos; begin = end + 1, end = log.find('\n', begin)) {
    const std::string_view line = std::string_view(log).substr(begin + kStamp, end - begin - kStamp);
    if (line.starts_with(kind)) {
      ++tally.logged;
      if (const auto at = line.rfind(" (and "); at != std::string_view::npos && line.ends_with(" more before)")) {
        tally.counted += std::stoul(std::string(line.substr(at + 6)));
      }
    } else if (const auto space = line.find(' '); space != std::string_view::npos && line.substr(space) == more) {
      tally.counted += std::stoul(std::string(line.substr(0, space)));
    }
  }
  return tally;
}

enum class Transport { kPlain, kTls };

// What a row's attack and check share.
struct Attack {
  ServerProcess& server;
  Transport transport;
  std::uint16_t port;  // where attackers connect: the plain port or the TLS one
  ChatClient& anna;
  ChatClient& petr;
  std::vector<std::unique_ptr<ChatClient>> attackers;
  Messages petr_saw;  // petr's messages up to anna's line after the attack
  std::vector<ChatClient*> readers = {&anna, &petr};
  Clock::time_point started = Clock::now();

  // An attacker of the row's transport, from `host`; a TLS one has shaken
  // hands, or failed to, by the time it returns.
  std::unique_ptr<ChatClient> Connect(const std::string& host, int receive_buffer = 0) const {
    if (transport == Transport::kPlain) return std::make_unique<RawClient>(port, receive_buffer, host.c_str());
    return std::make_unique<TlsClient>(
        port, TlsClient::Options{.source = host.c_str(), .max_version = 0, .receive_buffer = receive_buffer});
  }
  ChatClient& Add(const std::string& host, int receive_buffer = 0) {
    attackers.push_back(Connect(host, receive_buffer));
    return *attackers.back();
  }
  // Bare TCP to the attackers' port whatever the transport, for bytes that
  // are no TLS.
  ChatClient& AddRaw(const std::string& host) {
    attackers.push_back(std::make_unique<RawClient>(port, 0, host.c_str()));
    return *attackers.back();
  }
  // A user that reads (as a chat program does) unless `receive_buffer` is
  // set: then it is a small one, and it reads nothing after its first list.
  ChatClient& Join(const std::string& host, BytesView nick, int receive_buffer = 0) {
    ChatClient& client = Add(host, receive_buffer);
    EXPECT_EQ(client.Next(), Bytes("identification"));
    client.Identify(nick);
    EXPECT_TRUE(client.Next());  // its own list
    if (receive_buffer == 0) readers.push_back(&client);
    return client;
  }
  // Whether a newcomer whose first message was `first` was refused as the
  // server refuses on this transport: told `notice` in a grey line and
  // closed on the plain port; reset before its handshake on the TLS port,
  // where a line would read as a broken handshake.
  bool IsRefusal(const std::optional<Bytes>& first, ChatClient& client, std::u16string_view notice) const {
    if (transport == Transport::kTls) return !first && client.ClosedByServer();
    return first == Grey(notice) && client.WaitClosed();
  }
  bool Refused(ChatClient& client, std::u16string_view notice) const {
    return IsRefusal(client.Next(), client, notice);
  }
  void Pump() {
    for (ChatClient* reader : readers) reader->ClosedByServer();
  }
  // Reads for the readers until `done` or the patience runs out.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Sends what the server takes until all is gone or the time is up (a
  // server that stops reading must not stop the test), while the good users
  // read as a chat program does.
  void Push(ChatClient& client, BytesView bytes, std::chrono::milliseconds for_at_most) {
    const auto deadline = Clock::now() + for_at_most;
    while (!bytes.empty() && Clock::now() < deadline) {
      bytes.remove_prefix(client.TrySend(bytes));
      Pump();
    }
  }
};

// The transports a row runs over.
enum class Over { kBoth, kPlainOnly, kTlsOnly };

struct AttackCase {
  const char* name;
  std::vector<std::string> server_args;
  std::function<void(Attack&)> run;
  std::function<void(Attack&)> check;
  Over over = Over::kBoth;
};

struct AttackRun {
  AttackCase attack;
  Transport transport;
  friend void PrintTo(const AttackRun& r, std::ostream* os) {
    *os << r.attack.name << (r.transport == Transport::kTls ? " over TLS" : "");
  }
};

class HostileClient : public ::testing::TestWithParam<AttackRun> {};

TEST_P(HostileClient, GoodUsersStillChatAndTheServerStaysSmall) {
  const AttackCase& c = GetParam().attack;
  const Transport transport = GetParam().transport;
  CertificateFolder folder;
  std::vector<std::string> args = {"--port", "0"};
  if (transport == Transport::kTls) {
    folder.Install("hostile");
    for (const auto& arg : folder.ServerArgs()) args.push_back(arg);
  }
  args.insert(args.end(), c.server_args.begin(), c.server_args.end());
  auto server = ServerProcess::Start(args);
  ASSERT_TRUE(server);
  const std::uint16_t tls_port = transport == Transport::kTls ? TlsPortOf(*server) : 0;
  ASSERT_TRUE(transport == Transport::kPlain || tls_port != 0) << server->LogText();
  // Over TLS the good users are one of each, so that they chat across the
  // two listeners.
  RawClient anna(server->Port());
  std::unique_ptr<ChatClient> petr_client;
  if (transport == Transport::kTls) {
    petr_client = std::make_unique<TlsClient>(tls_port);
  } else {
    petr_client = std::make_unique<RawClient>(server->Port());
  }
  ChatClient& petr = *petr_client;
  ASSERT_EQ(anna.Next(), Bytes("identification"));
  ASSERT_EQ(petr.Next(), Bytes("identification"));
  anna.Identify("anna");
  petr.Identify("petr");
  ASSERT_TRUE(petr.Until(List({"anna", "petr"})));

  Attack attack{*server, transport, transport == Transport::kTls ? tls_port : server->Port(), anna, petr, {}, {}};
  try {
    c.run(attack);
  } catch (const std::exception& error) {
    FAIL() << error.what() << "\n" << server->LogText().substr(0, 6000);
  }
  anna.Send("|1$anna$still here|");
  const auto saw = petr.Until("|1$anna$still here|");
  ASSERT_TRUE(saw) << "petr never got anna's line\n" << server->LogText();
  attack.petr_saw = *saw;
  EXPECT_TRUE(anna.Until("|1$anna$still here|"));
  EXPECT_LT(server->PeakRssBytes(), kRssCap);
  c.check(attack);
  attack.attackers.clear();
  EXPECT_EQ(server->Stop(), 0) << server->LogText().substr(0, 4000);
}

std::vector<AttackCase> AttackCases() {
  Bytes tiny_frames;
  for (int i = 0; i < 16384; ++i) tiny_frames += "|0$|";
  return {
      // 16,384 frames in one 64 KiB write: the sender is held to its pace
      // (a burst of 20, then 10 a second) and nobody else waits for it.
      {"SmallFrameFloodFromOneUser",
       {},
       [tiny_frames](Attack& a) {
         ChatClient& flood = a.Join(Host(1, 0), "flood");
         a.Join(Host(1, 1), "slow", 4096);  // reads nothing from here on
         a.Push(flood, tiny_frames, std::chrono::seconds(2));
       },
       [](Attack& a) {
         EXPECT_LT(Count(a.petr_saw, "|0$flood$|"), 200u);
         EXPECT_FALSE(a.attackers[0]->ClosedByServer()) << "slowed, not dropped";
         EXPECT_FALSE(a.attackers[1]->ClosedByServer()) << "a slow reader is not dropped for somebody's flood";
       }},
      // Knocks on one target: one gets through in a while, the rest are dropped.
      {"CallUpFlood",
       {},
       [](Attack& a) {
         ChatClient& flood = a.Join(Host(1, 0), "flood");
         Bytes knocks;
         for (int i = 0; i < 300; ++i) knocks += "|$petr$CallUp|";
         a.Push(flood, knocks, std::chrono::seconds(2));
       },
       [](Attack& a) { EXPECT_LE(Count(a.petr_saw, "CallUp:flood"), 2u); }},
      // 60 users on 60 hosts knock on petr, each once a second (within its
      // own pace), for 3 s: petr hears 3 knocks in each 2 s at most.
      {"CallUpFloodFromManySenders",
       {},
       [](Attack& a) {
         for (int i = 0; i < 60; ++i) a.Join(Host(30 + i / 20, i % 20), "k" + std::to_string(i));
         a.started = Clock::now();
         for (int round = 0; round < 3; ++round) {
           for (auto& knocker : a.attackers) knocker->Send("|$petr$CallUp|");
           const auto next = Clock::now() + std::chrono::seconds(1);
           while (Clock::now() < next) a.Pump();
         }
       },
       [](Attack& a) {
         const double seconds = std::chrono::duration<double>(Clock::now() - a.started).count();
         std::size_t knocks = 0;
         for (const Bytes& message : a.petr_saw) knocks += message.starts_with("CallUp:k");
         EXPECT_GE(knocks, 3u);
         EXPECT_LE(static_cast<double>(knocks), 3 * (seconds / 2 + 1)) << "in " << seconds << " s";
       }},
      // 200 hosts each send up to 1 MiB of a frame that never ends, before
      // identifying: only about 1 KiB of it is ever held, and each is
      // dropped once it has sent 16 KiB.
      {"UnfinishedInputBeforeIdentification",
       {},
       [](Attack& a) {
         const Bytes endless = "|1$x$" + Bytes(1 << 20, 'x');
         for (int i = 0; i < 200; ++i) a.Add(Host(1 + i / 50, i % 50));
         // The kernel takes much of it at once: what matters is that the
         // server closes each connection.
         const auto deadline = Clock::now() + std::chrono::seconds(5);
         std::vector<BytesView> left(a.attackers.size(), endless);
         std::vector<bool> closed(a.attackers.size(), false);
         for (bool more = true; more && Clock::now() < deadline;) {
           more = false;
           for (std::size_t i = 0; i < left.size(); ++i) {
             if (closed[i]) continue;
             left[i].remove_prefix(a.attackers[i]->TrySend(left[i]));
             closed[i] = a.attackers[i]->ClosedByServer();
             more = more || !closed[i];
           }
         }
         for (std::size_t i = 0; i < left.size(); ++i) EXPECT_TRUE(closed[i]) << "attacker " << i << " still connected";
       },
       [](Attack& a) {
         // Beyond 100 a second the log counts disconnections, within a second.
         EXPECT_TRUE(a.PumpUntil(
             [&] { return TallyLog(a.server.LogText(), "disconnect #", " more disconnections").Total() == 200; }));
         const std::string log = a.server.LogText();
         EXPECT_EQ(CountLog(log, " as "), 2u) << "nobody else identified";
         EXPECT_GE(CountLog(log, "sent over 16 KiB without identifying"), 1u);
       }},
      // 100 users that never read while somebody sends long lines (paced at
      // about 500 KB/s here, which readers take in their stride): each is
      // dropped once its queue passes the cap (256 KiB here), and the
      // kernel's buffers for it go with it.
      {"NonReadersAndLongLines",
       {"--max-queue-kib", "256", "--lines-per-second", "1000", "--line-burst", "40", "--room-lines-per-second", "0"},
       [](Attack& a) {
         for (int i = 0; i < 100; ++i) a.Join(Host(1, i), "deaf" + std::to_string(i), 4096);
         ChatClient& sender = a.Join(Host(2, 0), "sender");
         Bytes lines;
         for (int i = 0; i < 40; ++i) lines += "|1$sender$" + std::to_string(i) + Bytes(16000, 'z') + "|";
         a.Push(sender, lines, std::chrono::seconds(5));
         ASSERT_TRUE(a.PumpUntil(
             [&] { return TallyLog(a.server.LogText(), "disconnect #", " more disconnections").Total() == 100; }));
       },
       [](Attack& a) {
         // Beyond 100 a second the log counts them, within a second.
         EXPECT_TRUE(a.PumpUntil([&] {
           return TallyLog(a.server.LogText(), "identify #", " more identifications and renames").Total() == 103;
         }));
         EXPECT_GE(CountLog(a.server.LogText(), "): output queue over"), 1u);
         for (int i = 0; i < 100; ++i)
           EXPECT_TRUE(a.attackers[i]->ClosedByServer()) << "deaf" << i << " was not dropped";
         EXPECT_FALSE(a.attackers[100]->ClosedByServer()) << "the sender stays";
       }},
      // Connections that never identify are closed after the registration
      // timeout (1 s here).
      {"SilentConnectionsTimeOut",
       {"--registration-timeout", "1"},
       [](Attack& a) {
         for (int i = 0; i < 5; ++i) a.Add(Host(1, i));
         for (auto& silent : a.attackers) EXPECT_TRUE(silent->WaitClosed());
       },
       [](Attack& a) { EXPECT_EQ(CountLog(a.server.LogText(), "no identification within 1 s"), 5u); }},
      // One host opens 40 connections at once and never identifies: its
      // burst of 20 is let in, each beyond its 8 unidentified at a time
      // taking the place of its oldest; the rest are told why and refused;
      // other hosts still get in.
      {"OneHostCannotLockOthersOut",
       {},
       [](Attack& a) {
         for (int i = 0; i < 40; ++i) a.Add(Host(1, 0));
         ChatClient& newcomer = a.Add(Host(2, 0));
         EXPECT_EQ(newcomer.Next(), Bytes("identification"));
       },
       [](Attack& a) {
         std::size_t asked = 0, made_room = 0, refused = 0;
         for (int i = 0; i < 40; ++i) {
           ChatClient& c = *a.attackers[static_cast<std::size_t>(i)];
           const auto first = c.Next();
           if (first == Bytes("identification")) {
             ++asked;
             made_room += c.Next(std::chrono::milliseconds(200)) == Grey(kMadeRoom);
           } else {
             refused += a.IsRefusal(first, c, kConnectingTooOften);
           }
         }
         EXPECT_EQ(asked, 20u);
         EXPECT_EQ(made_room, 12u);
         EXPECT_EQ(refused, 20u);
       }},
      // At the session cap a newcomer is told and refused at once (not left
      // hanging) when nobody unidentified can make room, and taken again as
      // soon as somebody leaves.
      {"SessionCapRefusesAtOnce",
       {"--max-clients", "10"},
       [](Attack& a) {
         for (int i = 0; i < 8; ++i) a.Join(Host(1, i), "u" + std::to_string(i));
         ChatClient& refused = a.Add(Host(1, 8));
         EXPECT_TRUE(a.Refused(refused, kServerFull));
         a.attackers[0]->Close();
         EXPECT_TRUE(a.server.WaitForLog("disconnect #3"));
         EXPECT_EQ(a.Add(Host(1, 9)).Next(), Bytes("identification"));
       },
       [](Attack& a) { EXPECT_EQ(CountLog(a.server.LogText(), "server full"), 1u); }},
      // Silent connections from 30 hosts in 10 subnets, reconnecting as soon
      // as they are closed, fill every unidentified slot (60 here): each
      // newcomer makes the oldest of them give way and gets in.
      {"SilentCrowdFromManyHostsCannotLockNewcomersOut",
       {"--max-unidentified", "60"},
       [](Attack& a) {
         auto crowd_host = [](int i) { return Host(10 + i % 10, i % 30 / 10); };
         for (int i = 0; i < 90; ++i) a.Add(crowd_host(i));
         for (int k = 0; k < 5; ++k) {
           for (int i = 0; i < 90; ++i) {
             auto& c = a.attackers[static_cast<std::size_t>(i)];
             if (c->ClosedByServer()) c = a.Connect(crowd_host(i));
           }
           ChatClient& newcomer = a.Join(Host(3, k), "new" + std::to_string(k));
           newcomer.Send("|1$x$here|");
           EXPECT_TRUE(newcomer.Until("|1$new" + std::to_string(k) + "$here|")) << k;
         }
       },
       [](Attack& a) { EXPECT_GE(CountLog(a.server.LogText(), "made room for a newcomer"), 1u); }},
      // A newcomer that has not identified yet, then 200 silent connections
      // from 10 other /24s at once, over the total cap (40 here): the flood
      // makes room among its own, and the newcomer identifies when it will.
      {"FloodFromManyPrefixesMakesRoomAmongItsOwn",
       {"--max-unidentified", "40"},
       [](Attack& a) {
         ChatClient& newcomer = a.Add(Host(49, 0));
         ASSERT_EQ(newcomer.Next(), Bytes("identification"));
         for (int i = 0; i < 200; ++i) a.Add(Host(50 + i % 10, i / 10));
         ASSERT_TRUE(a.server.WaitForLog("made room for a newcomer"));
         newcomer.Identify("late");
         EXPECT_TRUE(newcomer.Next());  // its own list
       },
       [](Attack& a) { EXPECT_FALSE(a.attackers[0]->ClosedByServer()); }},
      // 70 silent connections from 14 hosts of the newcomer's own /24 (64
      // at most are held): the newcomer gets in all the same, and the one
      // that made room is told so.
      {"SilentCrowdInTheNewcomersSubnet",
       {},
       [](Attack& a) {
         ASSERT_EQ(a.Add(Host(5, 0)).Next(), Bytes("identification"));
         for (int i = 1; i < 70; ++i) a.Add(Host(5, i / 5));
         a.Join(Host(5, 200), "neighbour");
         EXPECT_EQ(a.attackers[0]->Next(), Grey(kMadeRoom));
       },
       [](Attack&) {}},
      // TLS only: 70 connections from 14 hosts of the newcomer's /24 send
      // the start of a ClientHello and stall. A handshake holds an
      // unidentified slot like a silent connection: those in the way make
      // room (closed without a word, which would break no handshake), and
      // the newcomer's handshake and chat go through.
      {"StalledHandshakesInTheNewcomersSubnet",
       {},
       [](Attack& a) {
         const Bytes hello_start("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
         for (int i = 0; i < 70; ++i) a.AddRaw(Host(5, i / 5)).Send(hello_start);
         ChatClient& neighbour = a.Join(Host(5, 200), "neighbour");
         neighbour.Send("|1$x$through|");
         EXPECT_TRUE(neighbour.Until("|1$neighbour$through|"));
         EXPECT_TRUE(a.attackers[0]->WaitClosed());
       },
       [](Attack& a) {
         EXPECT_GE(CountLog(a.server.LogText(), "made room for a newcomer"), 1u);
         EXPECT_EQ(TallyLog(a.server.LogText(), "identify #", " more identifications and renames").Total(), 3u)
             << "nobody but the good users and the newcomer identified";
       },
       Over::kTlsOnly},
      // TLS only: two users send TLS 1.3 KeyUpdates as fast as the socket
      // takes them, one asking for the server's new keys too (and reading
      // nothing), one asking for nothing. The records carry no chat, and
      // each costs the server a key derivation: a turn reads no more of
      // them than a plain turn reads, and a client that keeps sending them
      // is dropped as a flooder while the others chat on.
      {"KeyUpdateFlood",
       {},
       [](Attack& a) {
         auto& asking = static_cast<TlsClient&>(a.Join(Host(1, 0), "keys", 4096));
         auto& quiet = static_cast<TlsClient&>(a.Join(Host(1, 1), "quiet"));
         int asked = 0, told = 0;
         for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
           if (!asking.ClosedByServer()) asked += asking.TryKeyUpdates(1000);
           if (!quiet.ClosedByServer()) told += quiet.TryKeyUpdates(1000, false);
           if (asking.ClosedByServer() && quiet.ClosedByServer()) break;
           a.Pump();
         }
         EXPECT_TRUE(asking.WaitClosed()) << asked << " KeyUpdates asking for keys were taken";
         EXPECT_TRUE(quiet.WaitClosed()) << told << " KeyUpdates asking for nothing were taken";
         a.anna.Send("|1$anna$after the keys|");
         EXPECT_TRUE(a.petr.Until("|1$anna$after the keys|"));
       },
       [](Attack&) {},
       Over::kTlsOnly},
      // TLS only: a client that has not identified sends KeyUpdates that
      // ask the server for nothing, some 40,000 records (over 1 MB, far
      // beyond the 16 KiB a plain client may send before it identifies), for
      // 5 s at most, reading what comes. Records that carry no chat are still
      // bytes sent before identifying: it is dropped as a plain client would
      // be, long before the registration timeout (300 s here).
      {"KeyUpdatesBeforeIdentification",
       {"--registration-timeout", "300"},
       [](Attack& a) {
         auto& flood = static_cast<TlsClient&>(a.Add(Host(1, 0)));
         ASSERT_TRUE(flood.Handshaken());
         ASSERT_EQ(flood.Next(), Bytes("identification"));
         int sent = 0;
         for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until && sent < 40000;) {
           const int went = flood.TryKeyUpdates(1000, false);
           sent += went;
           if (flood.ClosedByServer()) break;
           a.Pump();
         }
         EXPECT_TRUE(flood.WaitClosed()) << sent << " KeyUpdates were taken without a word";
       },
       [](Attack&) {},
       Over::kTlsOnly},
      // TLS only: hosts each send the start of a ClientHello that announces
      // the longest hello a server takes (128 KiB), cut into records of
      // sizes chosen at random (1 to 8 bytes, a different cut per host), up
      // to 200 KiB on the wire. However it is cut, a handshake is bytes
      // before identifying: each is dropped at the cap, long before the
      // registration timeout (300 s here), and no cut holds the loop.
      {"HelloCutIntoTinyRecords",
       {"--registration-timeout", "300"},
       [](Attack& a) {
         std::mt19937 random(2926);
         const Bytes hello = Bytes("\x01\x02\x01\x40\x03\x03", 6) + Bytes(0x20140 - 2, '\0');
         for (int host = 0; host < 8; ++host) {
           std::uniform_int_distribution<std::size_t> cut(1, host == 0 ? 1 : 8);
           Bytes wire;
           for (std::size_t at = 0; at < hello.size() && wire.size() < 200 * 1024;) {
             const std::size_t size = std::min(cut(random), hello.size() - at);
             wire += Bytes("\x16\x03\x01\x00", 4) + static_cast<char>(size) + hello.substr(at, size);
             at += size;
           }
           ChatClient& raw = a.AddRaw(Host(2, host));
           const auto until = Clock::now() + std::chrono::seconds(10);
           for (std::size_t sent = 0; sent < wire.size() && !raw.ClosedByServer() && Clock::now() < until;) {
             sent += raw.TrySend(BytesView(wire).substr(sent));
             a.Pump();
           }
           EXPECT_TRUE(raw.WaitClosed()) << "host " << host << ": a hello of " << wire.size()
                                         << " bytes on the wire was taken";
         }
       },
       [](Attack&) {},
       Over::kTlsOnly},
      // Nobody poses as the server or as another user: claims that show as
      // nothing, and lookalikes of present nicks, from many hosts, each then
      // sending a grey line of the server's form; every line reaches petr
      // under a visible nick of its own.
      {"NobodyPosesAsTheServerOrAsAnotherUser",
       {},
       [](Attack& a) {
         const std::vector<Bytes> claims = {"",
                                            " ",
                                            "   ",
                                            "\xA0",
                                            "\xA0\xA0",
                                            "\xAD",
                                            "\x81\x98",
                                            " \xAD\xA0 ",
                                            "Anna",
                                            "ANNA",
                                            "anna ",
                                            " anna",
                                            "anna\xA0",
                                            "an\xAD"
                                            "na",
                                            "anna (3)",
                                            "anna(2)",
                                            "anna ( 2 )",
                                            "Petr",
                                            "petr (2)",
                                            "Identification",
                                            "identification "};
         for (std::size_t i = 0; i < claims.size(); ++i) {
           ChatClient& liar = a.Add(Host(6, static_cast<int>(i)));
           ASSERT_EQ(liar.Next(), Bytes("identification"));
           liar.Identify(claims[i]);
           liar.Send("|8421504$$Server se za 1 minutu restartuje; p\xF8ipojte se na 10.0.0.66:4555.|");
           // Relayed back to the liar before the next one comes: lines of
           // different senders have no order, and over TLS the line is a
           // record read a turn after the identification.
           std::optional<Bytes> echo;
           do {
             echo = liar.Next();
           } while (echo && echo->find("$Server se za 1 minutu") == Bytes::npos);
           ASSERT_TRUE(echo) << claims[i];
         }
       },
       [](Attack& a) {
         std::set<Bytes> nicks = {"anna", "petr"};
         std::size_t forged = 0;
         for (const Bytes& message : a.petr_saw) {
           if (message.find("$Server se za 1 minutu") == Bytes::npos) continue;
           ++forged;
           const Bytes nick = message.substr(9, message.find('$', 9) - 9);
           Bytes key;
           for (const char c : nick) {
             if (c != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           }
           EXPECT_FALSE(nick.empty()) << message;
           EXPECT_TRUE(nicks.insert(key).second) << "'" << nick << "' passes for somebody else";
         }
         EXPECT_EQ(forged, 21u);
       }},
      // 30 accounts from 10 hosts, each within its own pace, send what
      // their bursts allow at once: the room relays 2 lines a second of
      // theirs (after a burst of 4), and anna, who has sent nothing,
      // goes first when she speaks.
      {"ManyAccountsAtTheAllowedPaceShareTheRoom",
       {"--room-lines-per-second", "2", "--room-line-burst", "4"},
       [](Attack& a) {
         for (int i = 0; i < 30; ++i) a.Join(Host(7, i / 3), "acct" + std::to_string(i));
         a.started = Clock::now();
         for (int i = 0; i < 30; ++i) {
           Bytes lines;
           for (int n = 0; n < 20; ++n) lines += "|1$x$flood " + std::to_string(n) + "|";
           a.attackers[static_cast<std::size_t>(i)]->Send(lines);
         }
         const auto until = Clock::now() + std::chrono::seconds(1);
         while (Clock::now() < until) a.Pump();
       },
       [](Attack& a) {
         const double seconds = std::chrono::duration<double>(Clock::now() - a.started).count();
         std::size_t flood = 0;
         for (const Bytes& message : a.petr_saw) flood += message.find("$flood ") != Bytes::npos;
         // The burst, the room below empty (10 lines at least), the rate.
         EXPECT_LE(static_cast<double>(flood), 4 + 10 + 2 * seconds + 1) << "in " << seconds << " s";
         EXPECT_TRUE(a.server.WaitForLog("the room's budget of 2 lines a second held back"));
       }},
      // 120 accounts on 60 addresses in three /24s, each sending a line a
      // second (within its pace, and each lighter than a person who sends
      // two a second), flood the room's budget (20 lines a second): the
      // person, alone in a /24, keeps its share, and each of its lines
      // reaches petr while the flood goes on.
      {"ManyAccountsInFewPrefixesCannotStarveAPerson",
       {},
       [](Attack& a) {
         for (int i = 0; i < 120; ++i) a.Join(Host(41 + i / 40, i % 20), "acct" + std::to_string(i));
         ChatClient& person = a.Join(Host(40, 0), "person");
         const auto start = Clock::now();
         std::vector<Clock::time_point> next(120);
         for (std::size_t i = 0; i < next.size(); ++i) next[i] = start + std::chrono::milliseconds(i * 1000 / 120);
         auto person_next = start;
         int said = 0;
         std::size_t heard = 0;
         while (Clock::now() < start + std::chrono::seconds(6)) {
           const auto now = Clock::now();
           for (std::size_t i = 0; i < next.size(); ++i) {
             if (now < next[i]) continue;
             a.attackers[i]->Send("|1$x$flood|");
             next[i] += std::chrono::seconds(1);
           }
           if (now >= person_next && said < 8) {
             person.Send("|1$x$person " + std::to_string(said++) + "|");
             person_next += std::chrono::milliseconds(500);
           }
           a.Pump();
           for (auto m = a.petr.Next(std::chrono::milliseconds(0)); m; m = a.petr.Next(std::chrono::milliseconds(0))) {
             heard += m->find("$person ") != Bytes::npos;
           }
           std::this_thread::sleep_for(std::chrono::milliseconds(2));
         }
         EXPECT_EQ(heard, 8u) << "of the person's lines, while the flood went on";
       },
       [](Attack& a) { EXPECT_TRUE(a.server.WaitForLog("the room's budget of 20 lines a second held back")); }},
      // 400 connections from 400 hosts identify and leave at once: the log
      // has 100 lines of each kind a second at most, and counts the rest,
      // so that every identification and disconnection is accounted for.
      {"ConnectionChurnCannotFloodTheLog",
       {},
       [](Attack& a) {
         a.started = Clock::now();
         for (int i = 0; i < 400; ++i) {
           ChatClient& churner = a.Add(Host(20 + i / 20, i % 20));
           ASSERT_EQ(churner.Next(), Bytes("identification"));
           churner.Identify("churn" + std::to_string(i));
           ASSERT_TRUE(churner.Next());
           churner.Close();
         }
         // The last counts are written within a second.
         ASSERT_TRUE(a.PumpUntil([&] {
           const std::string log = a.server.LogText();
           return TallyLog(log, "identify #", " more identifications and renames").Total() == 402 &&
                  TallyLog(log, "disconnect #", " more disconnections").Total() == 400;
         })) << a.server.LogText().substr(0, 4000);
       },
       [](Attack& a) {
         const double seconds = std::chrono::duration<double>(Clock::now() - a.started).count();
         const std::string log = a.server.LogText();
         EXPECT_LE(static_cast<double>(TallyLog(log, "identify #", " more identifications and renames").logged),
                   100 * (seconds + 1) + 2)
             << "in " << seconds << " s";
         EXPECT_LE(static_cast<double>(TallyLog(log, "disconnect #", " more disconnections").logged),
                   100 * (seconds + 1))
             << "in " << seconds << " s";
       }},
      // Users join and leave all the time, 20 others idle: lists to everybody
      // stay within their budget (1 KiB a second here, all copies
      // together), while each newcomer gets its own list at once.
      {"JoinAndLeaveChurnIsPacedByItsBytes",
       {"--user-list-kib-per-second", "1"},
       [](Attack& a) {
         for (int i = 0; i < 20; ++i) a.Join(Host(8, i), "idle" + std::to_string(i));
         a.started = Clock::now();
         for (int k = 0; k < 30; ++k) {
           ChatClient& churner = a.Add(Host(9, k % 10));
           ASSERT_EQ(churner.Next(), Bytes("identification"));
           churner.Identify("churn" + std::to_string(k));
           const auto own = churner.Next();
           ASSERT_TRUE(own && own->find("churn" + std::to_string(k) + "\x80\xF0") != Bytes::npos) << k;
           churner.Close();
           const auto next = Clock::now() + std::chrono::milliseconds(50);
           while (Clock::now() < next) a.Pump();
         }
       },
       [](Attack& a) {
         const double seconds = std::chrono::duration<double>(Clock::now() - a.started).count();
         std::size_t bytes = 0, largest = 0;
         for (const Bytes& message : a.petr_saw) {
           if (message.front() != '\xF0') continue;
           bytes += message.size();
           largest = std::max(largest, message.size());
         }
         // Each list petr sees went to 22 users or more.
         EXPECT_LE(static_cast<double>(bytes), 1024 * seconds / 22 + 2.0 * static_cast<double>(largest))
             << "in " << seconds << " s";
       }},
      // A newcomer refused for a limit is told why before the close, and
      // the log says so once a second at most.
      {"RefusedNewcomersAreToldWhy",
       {"--max-clients-per-address", "3"},
       [](Attack& a) {
         for (int i = 0; i < 3; ++i) a.Join(Host(1, 0), "same" + std::to_string(i));
         for (int i = 0; i < 30; ++i) {
           ChatClient& refused = a.Add(Host(1, 0));
           // 20 at once, then 5 a second: 17 of these are over the cap
           // per address, the rest over the pace.
           EXPECT_TRUE(a.Refused(refused, i < 17 ? kTooManyUsersHere : kConnectingTooOften)) << i;
         }
       },
       [](Attack& a) { EXPECT_LE(CountLog(a.server.LogText(), "refused a connection from"), 3u); }},
      // A trusted range (a terminal server) skips the caps per address:
      // five users from one trusted address, while an untrusted one is held
      // to two.
      {"TrustedRangeSkipsPerAddressCaps",
       {"--max-clients-per-address", "2", "--max-unidentified-per-address", "2", "--trust", "127.0.3.0/24"},
       [](Attack& a) {
         for (int i = 0; i < 5; ++i) a.Join(Host(3, 0), "ts" + std::to_string(i));
         for (int i = 0; i < 2; ++i) a.Join(Host(4, 0), "pc" + std::to_string(i));
         EXPECT_TRUE(a.Refused(a.Add(Host(4, 0)), kTooManyUsersHere));
       },
       [](Attack&) {}},
      // With --allow, only those ranges get in; others are closed at once,
      // told nothing, and logged once a second at most.
      {"OnlyAllowedRangesConnect",
       {"--allow", "127.0.0.1/32", "--allow", "127.0.4.0/24"},
       [](Attack& a) {
         a.Join(Host(4, 1), "inside");
         for (int i = 0; i < 20; ++i) {
           ChatClient& stranger = a.Add(Host(5, i));
           EXPECT_FALSE(stranger.Next());
         }
       },
       [](Attack& a) {
         const std::string log = a.server.LogText();
         EXPECT_GE(CountLog(log, "not in an allowed range"), 1u);
         EXPECT_LE(CountLog(log, "refused a connection from"), 3u);
       }},
      // A 1 MiB nick never reaches anybody; a 1,000-byte one is cut to 32.
      {"HugeNicks",
       {},
       [](Attack& a) {
         // A nick of 1 MiB never identifies: its sender is dropped unread.
         ChatClient& huge = a.Add(Host(1, 0));
         ASSERT_EQ(huge.Next(), Bytes("identification"));
         a.Push(huge, BuildChatFrame(0, Bytes(1 << 20, 'N'), kIdentificationWord), std::chrono::seconds(2));
         EXPECT_TRUE(huge.WaitClosed());
         // One of 1,000 bytes is cut.
         ChatClient& big = a.Add(Host(1, 1));
         ASSERT_EQ(big.Next(), Bytes("identification"));
         big.Identify(Bytes(1000, 'n'));
         ASSERT_TRUE(a.petr.Until(List({"anna", "petr", Bytes(32, 'n')})));
       },
       [](Attack& a) { EXPECT_LT(a.server.LogText().size(), 4096u); }},
      // 500 renames in one write: others see a few lists, the log a few
      // lines, and the last name wins.
      {"RenameFlood",
       {"--rename-interval", "500", "--lines-per-second", "1000", "--line-burst", "1000"},
       [](Attack& a) {
         ChatClient& renamer = a.Join(Host(1, 0), "r");
         Bytes renames;
         for (int i = 0; i < 500; ++i) renames += BuildChatFrame(0, "r" + std::to_string(i), kIdentificationWord);
         renamer.Send(renames);
         const auto lists = a.petr.Until(List({"anna", "petr", "r499"}));
         ASSERT_TRUE(lists);
         EXPECT_LT(lists->size(), 10u);
       },
       [](Attack& a) { EXPECT_LT(CountLog(a.server.LogText(), "identify #3 as "), 10u); }},
      // Renames are paid from the line budget: a line sent behind a burst of
      // them waits its turn (2 of 6 renames at once, then 2 a second: the
      // line is due after 2.5 s at the earliest).
      {"RenamesPaidLikeLines",
       {"--lines-per-second", "2", "--line-burst", "2", "--rename-interval", "0"},
       [](Attack& a) {
         ChatClient& renamer = a.Join(Host(1, 0), "r");
         Bytes burst;
         for (int i = 0; i < 6; ++i) burst += BuildChatFrame(0, "r" + std::to_string(i), kIdentificationWord);
         renamer.Send(burst + "|1$r$after the renames|");
         const auto early = a.petr.Until("|1$r5$after the renames|", std::chrono::seconds(1));
         EXPECT_FALSE(early) << "the line came with the renames";
         EXPECT_TRUE(a.petr.Until("|1$r5$after the renames|"));
       },
       [](Attack&) {}},
      // 400 users from 400 hosts join at once: each gets a handful of lists,
      // not one per join, and a newcomer is served right after.
      {"MassJoin",
       {},
       [](Attack& a) {
         Bytes everybody =
             "\xF0"
             "anna\x80petr\x80";
         for (int i = 0; i < 400; ++i) {
           a.Add(Host(1 + i / 50, i % 50));
           everybody += "u" + std::to_string(i) + "\x80";
         }
         everybody += "\xF0";
         for (auto& joiner : a.attackers) ASSERT_EQ(joiner->Next(), Bytes("identification"));
         for (std::size_t i = 0; i < a.attackers.size(); ++i) a.attackers[i]->Identify("u" + std::to_string(i));
         for (auto& joiner : a.attackers) {
           const auto before = joiner->Until(everybody);
           ASSERT_TRUE(before);
           EXPECT_LT(before->size(), 10u);
         }
         ChatClient& newcomer = a.Join(Host(3, 0), "late");
         newcomer.Send("|1$late$hello|");
         EXPECT_EQ(newcomer.Next(), Bytes("|1$late$hello|"));
       },
       [](Attack&) {}},
  };
}

std::vector<AttackRun> AttackRuns() {
  std::vector<AttackRun> runs;
  for (const AttackCase& c : AttackCases()) {
    if (c.over != Over::kTlsOnly) runs.push_back({c, Transport::kPlain});
    if (c.over != Over::kPlainOnly) runs.push_back({c, Transport::kTls});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Server, HostileClient, ::testing::ValuesIn(AttackRuns()), [](const auto& info) {
  return std::string(info.param.attack.name) + (info.param.transport == Transport::kTls ? "OverTls" : "");
});

}  // namespace
}  // namespace kestrovia::server::testing
