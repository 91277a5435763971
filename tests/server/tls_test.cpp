// The TLS listener against the real executable: one room for plain and TLS
// clients, handshakes that stall, fail or never start, old protocols,
// certificates replaced while clients stay, and certificates that are no
// good at start.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "certificate_folder.h"
#include "protocol/codec.h"
#include "server_fixture.h"
#include "test_certificate.h"
#include "tls_client.h"

namespace kestrovia::server::testing {
namespace {

using Messages = std::vector<Bytes>;
namespace fs = std::filesystem;

std::size_t CountLog(const std::string& log, std::string_view text) {
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class TlsServerTest : public ::testing::Test {
 protected:
  virtual std::vector<std::string> ServerArgs() const { return {}; }

  void SetUp() override {
    certificate_ = folder_.Install("first");
    std::vector<std::string> args = {"--port", "0"};
    for (const auto& arg : folder_.ServerArgs()) args.push_back(arg);
    for (const auto& arg : ServerArgs()) args.push_back(arg);
    server_ = ServerProcess::Start(args);
    ASSERT_TRUE(server_) << "the server did not start";
    tls_port_ = TlsPortOf(*server_);
    ASSERT_NE(tls_port_, 0) << server_->LogText();
  }

  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->LogText();
    }
  }

  std::unique_ptr<TlsClient> ConnectTls(TlsClient::Options options = {}) {
    auto client = std::make_unique<TlsClient>(tls_port_, options);
    EXPECT_TRUE(client->Handshaken());
    EXPECT_EQ(client->Next(), Bytes("identification"));
    return client;
  }
  std::unique_ptr<RawClient> ConnectPlain() {
    auto client = std::make_unique<RawClient>(server_->Port());
    EXPECT_EQ(client->Next(), Bytes("identification"));
    return client;
  }

  CertificateFolder folder_;
  TestCertificate certificate_;
  std::unique_ptr<ServerProcess> server_;
  std::uint16_t tls_port_ = 0;
};

// The write path over TLS, where a record the socket takes only in part is
// offered again from wherever the queue's front has moved: a reader that
// falls far behind and then catches up gets every line whole and in
// order, and one that never reads is dropped by its queue's bound while
// the others go on.
class TlsQueueTest : public TlsServerTest {
 protected:
  std::vector<std::string> ServerArgs() const override {
    return {"--lines-per-second", "0", "--room-lines-per-second", "0", "--max-queue-kib", "512",
            "--max-line-bytes",   "65536"};
  }
};

TEST_F(TlsQueueTest, ABehindReaderGetsEverythingInOrderAndANonReaderIsDropped) {
  auto sender = ConnectPlain();
  sender->Identify("sender");
  EXPECT_EQ(sender->Next(), List({"sender"}));
  auto behind = ConnectTls({.source = nullptr, .max_version = 0, .receive_buffer = 4096});
  behind->Identify("behind");
  auto deaf = ConnectTls({.source = nullptr, .max_version = 0, .receive_buffer = 4096});
  deaf->Identify("deaf");
  ASSERT_TRUE(server_->WaitForLog("identify #3 as deaf"));
  std::mt19937 random(7);
  Messages sent;
  // 400 KiB or so: within the queue's bound, far beyond the sockets'; short
  // lines and lines longer than a TLS record (16 KiB).
  for (int i = 0; i < 40; ++i) {
    const std::size_t size = i % 3 == 0 ? 16000 + random() % 24000 : 1 + random() % 2000;
    sent.push_back("|1$sender$" + std::to_string(i) + " " + Bytes(size, static_cast<char>('a' + i % 26)) + "|");
    sender->Send(sent.back());
  }
  sender->Send("|1$sender$half|");
  EXPECT_TRUE(sender->Until("|1$sender$half|"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto seen = behind->Until("|1$sender$half|");
  ASSERT_TRUE(seen) << server_->LogText();
  std::erase_if(*seen, [](const Bytes& m) { return m.starts_with("\xF0"); });
  EXPECT_EQ(*seen, sent);
  // More than the bound, in steps that the reader follows: the one that
  // never reads goes, the rest stay.
  for (int step = 0; step < 12; ++step) {
    sent.clear();
    for (int i = 0; i < 50; ++i) {
      sent.push_back("|1$sender$" + std::to_string(step) + "." + std::to_string(i) + " " + Bytes(1000, 'b') + "|");
      sender->Send(sent.back());
    }
    const Bytes marker = "|1$sender$step " + std::to_string(step) + "|";
    sender->Send(marker);
    seen = behind->Until(marker);
    ASSERT_TRUE(seen) << server_->LogText();
    std::erase_if(*seen, [](const Bytes& m) { return m.starts_with("\xF0"); });
    EXPECT_EQ(*seen, sent);
  }
  EXPECT_TRUE(server_->WaitForLog("(deaf): output queue over 512 KiB")) << server_->LogText();
  EXPECT_TRUE(deaf->WaitClosed());
}

// The nicks of a well formed user list, or nothing for anything else.
std::optional<std::set<Bytes>> NicksOfList(const Bytes& message) {
  if (message.size() < 2 || message.front() != '\xF0' || message.back() != '\xF0') return std::nullopt;
  std::set<Bytes> nicks;
  std::size_t at = 1;
  while (at + 1 < message.size()) {
    const std::size_t end = message.find('\x80', at);
    if (end == Bytes::npos || end >= message.size() - 1 || end == at) return std::nullopt;
    nicks.insert(message.substr(at, end - at));
    at = end + 1;
  }
  return nicks;
}

// A list the server is writing to a TLS client that reads slowly may sit in
// a record the socket has not taken yet; a newer list must queue behind it,
// not take its place under the record. Whatever the joins and leaves, every
// list such a reader gets is whole, and the last one is the room as it is.
class TlsUserListTest : public TlsServerTest {
 protected:
  // Lists close together, so that many meet a reader that is behind.
  std::vector<std::string> ServerArgs() const override { return {"--user-list-interval", "5"}; }
};

TEST_F(TlsUserListTest, ASlowTlsReaderGetsOnlyWholeUserListsAndTheLastIsTrue) {
  auto witness = ConnectPlain();
  witness->Identify("witness");
  EXPECT_EQ(witness->Next(), List({"witness"}));
  auto victim = ConnectTls({.source = "127.0.0.2", .max_version = 0, .receive_buffer = 2048});
  victim->Identify("victim");
  std::set<Bytes> used = {"witness", "victim"}, present = used;
  std::vector<std::pair<Bytes, std::unique_ptr<RawClient>>> crowd;
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 30; ++round) {
    const int joins = 12 + static_cast<int>(random() % 14);
    for (int i = 0; i < joins; ++i) {
      const std::string source = "127.3." + std::to_string(round) + "." + std::to_string(i + 10);
      Bytes nick = "r" + std::to_string(round) + "c" + std::to_string(i) + Bytes(random() % 20, 'x');
      crowd.emplace_back(nick, std::make_unique<RawClient>(server_->Port(), 0, source.c_str()));
      crowd.back().second->Identify(nick);
      used.insert(nick);
      present.insert(nick);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 100));
    // The room grows on the whole, so that its lists outgrow the sockets.
    for (std::size_t leaves = random() % (joins * 3 / 4 + 1); leaves > 0; --leaves) {
      const std::size_t at = random() % crowd.size();
      present.erase(crowd[at].first);
      crowd.erase(crowd.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 100));
  }
  // The room as a reader that keeps up sees it at the end.
  for (;;) {
    const auto message = witness->Next();
    ASSERT_TRUE(message) << server_->LogText();
    if (NicksOfList(*message) == present) break;
  }
  witness->Send("|1$witness$end|");
  const auto seen = victim->Until("|1$witness$end|");
  ASSERT_TRUE(seen) << server_->LogText();
  std::optional<std::set<Bytes>> last;
  for (const Bytes& message : *seen) {
    last = NicksOfList(message);
    ASSERT_TRUE(last) << "not a whole list: " << message.substr(0, 64) << "\n" << server_->LogText();
    for (const Bytes& nick : *last) EXPECT_TRUE(used.contains(nick)) << "a nick never used: " << nick;
  }
  EXPECT_EQ(last, present) << server_->LogText();
}

class TlsTimeoutTest : public TlsServerTest {
 protected:
  std::vector<std::string> ServerArgs() const override { return {"--registration-timeout", "2"}; }
};

TEST_F(TlsServerTest, PlainAndTlsClientsShareOneRoom) {
  auto anna = ConnectPlain();
  auto petr = ConnectTls();
  EXPECT_EQ(petr->PeerFingerprint(), certificate_.fingerprint);
  EXPECT_EQ(petr->Version(), "TLSv1.3");

  anna->Identify("anna");
  EXPECT_EQ(anna->Next(), List({"anna"}));
  petr->Identify("petr");
  EXPECT_EQ(anna->Next(), List({"anna", "petr"}));
  EXPECT_EQ(petr->Next(), List({"anna", "petr"}));

  anna->Send("|255$anna$plain to all|");
  petr->Send("|1$petr$tls to all|");
  for (const Bytes& line : {Bytes("|255$anna$plain to all|"), Bytes("|1$petr$tls to all|")}) {
    EXPECT_EQ(anna->Next(), line);
    EXPECT_EQ(petr->Next(), line);
  }
  // A knock crosses from one listener to the other.
  anna->Send("|$petr$CallUp|");
  EXPECT_EQ(petr->Next(), BuildCallUpNotice("anna"));
}

// Whatever records a TLS client cuts its bytes into, the server reads the
// same messages: a frame split across records, many frames in one record,
// records that the server reads only part of per turn.
TEST_F(TlsServerTest, MessagesSurviveAnyCutIntoRecordsAndNewKeys) {
  auto anna = ConnectPlain();
  anna->Identify("anna");
  EXPECT_EQ(anna->Next(), List({"anna"}));
  auto petr = ConnectTls();
  std::mt19937 random(2604);
  Bytes stream = BuildChatFrame(0, "petr", kIdentificationWord);
  Messages sent;
  for (int i = 0; i < 40; ++i) {
    sent.push_back("|" + std::to_string(i) + "$petr$" + Bytes(random() % 300, static_cast<char>('a' + i % 26)) + "|");
    stream += sent.back();
  }
  // Now and then a new key, of either kind, as a client may ask for one.
  int key_updates = 0;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t size = std::min<std::size_t>(stream.size() - at, 1 + random() % 700);
    petr->Send(BytesView(stream).substr(at, size));
    at += size;
    if (key_updates < 8 && random() % 3 == 0) key_updates += petr->TryKeyUpdates(1, random() % 2 == 0);
  }
  EXPECT_GT(key_updates, 2);
  petr->Send("|0$petr$end|");
  auto seen = anna->Until("|0$petr$end|");
  ASSERT_TRUE(seen) << server_->LogText();
  std::erase_if(*seen, [](const Bytes& m) { return m.starts_with("\xF0"); });  // user lists
  EXPECT_EQ(*seen, sent);
}

// The server waits for a TLS client's first bytes before it sets up TLS for
// it: one that hangs up without a byte leaves like any other, and one that
// keeps silent while the room goes on is served once its hello comes.
TEST_F(TlsServerTest, AConnectionSilentAtFirstIsServedOnceItSpeaks) {
  auto anna = ConnectTls();
  anna->Identify("anna");
  EXPECT_EQ(anna->Next(), List({"anna"}));
  const auto id_from = [&](const std::string& source) {
    const std::string log = server_->LogText();
    const std::size_t from = log.find(" from " + source + ":");
    const std::size_t hash = log.rfind('#', from);
    return log.substr(hash, from - hash);
  };

  {
    RawClient quitter(tls_port_, 0, "127.0.9.3");
    ASSERT_TRUE(server_->WaitForLog(" from 127.0.9.3:")) << server_->LogText();
    quitter.Close();
  }
  EXPECT_TRUE(server_->WaitForLog("disconnect " + id_from("127.0.9.3") + ": ")) << server_->LogText();

  const Bytes meanwhile = "|1$anna$while you keep silent|";
  TlsClient late(tls_port_, {.source = "127.0.9.4", .max_version = 0, .receive_buffer = 0, .before_hello = [&] {
                               ASSERT_TRUE(server_->WaitForLog(" from 127.0.9.4:")) << server_->LogText();
                               anna->Send(meanwhile);
                               EXPECT_EQ(anna->Next(), meanwhile);
                             }});
  ASSERT_TRUE(late.Handshaken()) << server_->LogText();
  EXPECT_EQ(late.PeerFingerprint(), certificate_.fingerprint);
  EXPECT_EQ(late.Next(), Bytes("identification"));
  late.Identify("late");
  EXPECT_EQ(late.Next(), List({"anna", "late"}));
  EXPECT_EQ(anna->Next(), List({"anna", "late"}));
  late.Send("|2$late$here at last|");
  EXPECT_EQ(anna->Next(), Bytes("|2$late$here at last|"));
}

TEST_F(TlsTimeoutTest, AStalledHandshakeIsClosedLikeASilentClientAndHarmsNobody) {
  // The first bytes of a ClientHello record, and then nothing.
  RawClient stalled(tls_port_, 0, "127.0.9.1");
  stalled.Send(Bytes("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
  // A plain client on the TLS port waits for a request that never comes.
  RawClient plain(tls_port_, 0, "127.0.9.2");
  auto petr = ConnectTls();
  petr->Identify("petr");
  EXPECT_EQ(petr->Next(), List({"petr"}));
  EXPECT_TRUE(stalled.WaitClosed());
  EXPECT_TRUE(plain.WaitClosed());
  EXPECT_TRUE(WaitUntil([&] { return CountLog(server_->LogText(), ": no identification within 2 s") == 2; }))
      << server_->LogText();
  petr->Send("|1$petr$still here|");
  EXPECT_EQ(petr->Next(), Bytes("|1$petr$still here|"));
}

// What is no TLS handshake, from many hosts at once, is closed without a
// crash and without a log line for each; the room goes on.
// (Random bytes may look like the start of a long record: those wait for the
// registration timeout.)
TEST_F(TlsTimeoutTest, GarbageAndPlainProtocolOnTheTlsPortAreClosedQuietly) {
  auto petr = ConnectTls();
  petr->Identify("petr");
  EXPECT_EQ(petr->Next(), List({"petr"}));
  std::mt19937 random(26);
  const std::vector<Bytes> openings = {
      BuildChatFrame(0, "eve", kIdentificationWord),        // the plain protocol
      Bytes("\x16\x03\x03\x00\x05hello", 10),               // a handshake record with nonsense in it
      Bytes("\x17\x03\x03\x00\x10" + Bytes(16, 'x')),       // application data before any handshake
      Bytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
  };
  constexpr int kHosts = 400;
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < kHosts; ++i) {
    const std::string source = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    crowd.push_back(std::make_unique<RawClient>(tls_port_, 0, source.c_str()));
    Bytes bytes = openings[static_cast<std::size_t>(i) % openings.size()];
    if (i % 5 == 4) {  // random bytes
      bytes.resize(1 + random() % 2000);
      for (char& c : bytes) c = static_cast<char>(random());
    }
    crowd.back()->Send(bytes);
  }
  for (auto& client : crowd) EXPECT_TRUE(client->WaitClosed());
  petr->Send("|1$petr$after|");
  EXPECT_EQ(petr->Next(), Bytes("|1$petr$after|"));
  const std::string log = server_->LogText();
  EXPECT_LT(CountLog(log, "TLS handshake failed"), static_cast<std::size_t>(kHosts / 2)) << log;
  EXPECT_GT(CountLog(log, "more disconnections"), 0u) << log;
}

TEST_F(TlsServerTest, OldProtocolsAreRefused) {
  for (const int version : {TLS1_VERSION, TLS1_1_VERSION}) {
    TlsClient old(tls_port_, {.source = nullptr, .max_version = version});
    EXPECT_FALSE(old.Handshaken()) << version;
  }
  EXPECT_TRUE(server_->WaitForLog("TLS handshake failed: unsupported protocol")) << server_->LogText();
  TlsClient tls12(tls_port_, {.source = nullptr, .max_version = TLS1_2_VERSION});
  ASSERT_TRUE(tls12.Handshaken());
  EXPECT_EQ(tls12.Version(), "TLSv1.2");
  EXPECT_EQ(tls12.Next(), Bytes("identification"));
}

TEST_F(TlsServerTest, SighupTakesANewCertificateAndKeepsEveryone) {
  auto anna = ConnectTls();
  anna->Identify("anna");
  EXPECT_EQ(anna->Next(), List({"anna"}));
  auto petr = ConnectPlain();
  petr->Identify("petr");
  EXPECT_EQ(anna->Next(), List({"anna", "petr"}));
  EXPECT_EQ(petr->Next(), List({"anna", "petr"}));

  // Files that were not replaced are no new certificate, and the log says so.
  ASSERT_EQ(kill(server_->Pid(), SIGHUP), 0);
  ASSERT_TRUE(server_->WaitForLog("the TLS certificate is unchanged (SHA-256 " + certificate_.fingerprint + ")"))
      << server_->LogText();
  EXPECT_EQ(CountLog(server_->LogText(), "reloaded the TLS certificate"), 0u);

  const TestCertificate second = folder_.Install("second");
  ASSERT_EQ(kill(server_->Pid(), SIGHUP), 0);
  ASSERT_TRUE(server_->WaitForLog("reloaded the TLS certificate: SHA-256 " + second.fingerprint)) << server_->LogText();
  auto cyril = ConnectTls();
  EXPECT_EQ(cyril->PeerFingerprint(), second.fingerprint);

  // Bad new files keep what was in use, and say why; a key under a
  // passphrase is refused without asking anyone for it.
  const TestCertificate third = MakeTestCertificate("third");
  const std::vector<std::tuple<std::string, std::string, std::string>> bad = {
      {"-----BEGIN CERTIFICATE-----\nnonsense\n-----END CERTIFICATE-----\n", second.key_pem, "certificate "},
      {second.cert_pem, MakeTestCertificate("other").key_pem, "the key in "},
      {second.cert_pem, "", "key "},
      {third.cert_pem, third.encrypted_key_pem, "key " + folder_.Path("key.pem").string() + ": encrypted keys are not supported"},
  };
  for (const auto& [cert, key, why] : bad) {
    WriteFile(folder_.Path("cert.pem"), cert);
    WriteFile(folder_.Path("key.pem"), key);
    const std::string kept = "kept the TLS certificate SHA-256 " + second.fingerprint + ": " + why;
    const std::size_t kept_before = CountLog(server_->LogText(), kept);
    ASSERT_EQ(kill(server_->Pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitUntil([&] { return CountLog(server_->LogText(), kept) > kept_before; })) << server_->LogText();
    auto diana = ConnectTls();
    EXPECT_EQ(diana->PeerFingerprint(), second.fingerprint);
  }

  // The connection made with the first certificate goes on beside the rest.
  cyril->Identify("cyril");
  anna->Send("|1$anna$after the reloads|");
  EXPECT_EQ(petr->Until("|1$anna$after the reloads|").has_value(), true);
  EXPECT_EQ(cyril->Until("|1$anna$after the reloads|").has_value(), true);
}

// Reviewer's case: "new handshakes use the new pair". A connection accepted
// before a SIGHUP, silent until the reload is done, then shaking hands, gets
// the certificate read at the reload.
TEST_F(TlsServerTest, AHandshakeThatStartsAfterAReloadGetsTheNewCertificate) {
  const TestCertificate second = MakeTestCertificate("second");
  TlsClient early(tls_port_, {.source = "127.0.9.5", .max_version = 0, .receive_buffer = 0, .before_hello = [&] {
                                ASSERT_TRUE(server_->WaitForLog(" from 127.0.9.5:")) << server_->LogText();
                                WriteFile(folder_.Path("cert.pem"), second.cert_pem);
                                WriteFile(folder_.Path("key.pem"), second.key_pem);
                                ASSERT_EQ(kill(server_->Pid(), SIGHUP), 0);
                                ASSERT_TRUE(server_->WaitForLog("reloaded the TLS certificate: SHA-256 " +
                                                                second.fingerprint))
                                    << server_->LogText();
                              }});
  ASSERT_TRUE(early.Handshaken()) << server_->LogText();
  EXPECT_EQ(early.PeerFingerprint(), second.fingerprint) << "the pair replaced before this handshake began";
  auto late = ConnectTls();
  EXPECT_EQ(late->PeerFingerprint(), second.fingerprint);
}

// Each certificate or key that is no good stops the start with a reason,
// before anything listens.
TEST(TlsStart, ABadCertificateOrKeyStopsTheStartWithAReason) {
  CertificateFolder folder;
  const TestCertificate good = folder.Install("good");
  WriteFile(folder.Path("other-key.pem"), MakeTestCertificate("other").key_pem);
  WriteFile(folder.Path("both.pem"), good.cert_pem + good.key_pem);
  WriteFile(folder.Path("garbage.pem"), "not a certificate\n");
  WriteFile(folder.Path("empty.pem"), "");
  WriteFile(folder.Path("encrypted.pem"), good.encrypted_key_pem);
  const std::string cert = folder.Path("cert.pem"), key = folder.Path("key.pem");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--tls-cert", folder.Path("missing.pem")}, "missing.pem: No such file or directory"},
      {{"--tls-cert", cert, "--tls-key", folder.Path("missing.pem")}, "missing.pem: No such file or directory"},
      {{"--tls-cert", folder.Path("garbage.pem"), "--tls-key", key}, "certificate " + folder.Path("garbage.pem").string()},
      {{"--tls-cert", folder.Path("empty.pem"), "--tls-key", key}, "certificate " + folder.Path("empty.pem").string()},
      {{"--tls-cert", cert}, "key " + cert},  // no key in the certificate's file
      {{"--tls-cert", cert, "--tls-key", folder.Path("other-key.pem")}, "does not belong to the certificate"},
      {{"--tls-cert", cert, "--tls-key", folder.Path(".")}, "key " + folder.Path(".").string()},
      {{"--tls-cert", cert, "--tls-key", folder.Path("encrypted.pem")}, "encrypted keys are not supported"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--port", "0", "--tls-port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished finished = ServerProcess::Run(args);
    EXPECT_EQ(finished.exit_code, 1) << c.says;
    EXPECT_NE(finished.err.find("cannot serve TLS: "), std::string::npos) << finished.err;
    EXPECT_NE(finished.err.find(c.says), std::string::npos) << finished.err;
    EXPECT_EQ(finished.err.find("listening"), std::string::npos) << finished.err;
  }
  // And the one file with both starts.
  auto server = ServerProcess::Start({"--port", "0", "--tls-port", "0", "--tls-cert", folder.Path("both.pem")});
  ASSERT_TRUE(server);
  EXPECT_TRUE(server->WaitForLog("with the certificate SHA-256 " + good.fingerprint)) << server->LogText();
  EXPECT_EQ(server->Stop(), 0);
}

// The lines that say the server listens are what a service manager or a
// script waits for before it reloads or stops it: a SIGHUP or SIGTERM sent
// the moment they show is handled, never the signal's default end.
TEST(TlsStart, ASignalTheMomentTheServerListensIsHandled) {
  CertificateFolder folder;
  folder.Install("start");
  for (int start = 0; start < 20; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto server = ServerProcess::Start({"--port", "0", "--tls-port", "0", "--tls-cert", folder.Path("cert.pem"),
                                        "--tls-key", folder.Path("key.pem")});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->WaitForLog("listening for TLS on ")) << server->LogText();
    if (start % 2 == 0) {
      ASSERT_EQ(kill(server->Pid(), SIGHUP), 0);
      EXPECT_TRUE(server->WaitForLog("the TLS certificate is unchanged")) << server->LogText();
    }
    EXPECT_EQ(server->Stop(), 0) << server->LogText();
  }
}

// A certificate that has expired or soon will is served still, with a
// warning at start and at each reload; a good one gets none.
TEST(TlsStart, ACertificateNearItsEndIsWarnedAboutAtStartAndReload) {
  struct Case {
    int days_left;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {-3, "the TLS certificate expired on "},
      {-1, "the TLS certificate expired on "},
      {1, "the TLS certificate expires on "},
      {29, "the TLS certificate expires on "},
      {31, ""},
      {825, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("days left: " + std::to_string(c.days_left));
    CertificateFolder folder;
    const TestCertificate made = MakeTestCertificate("ending", c.days_left);
    WriteFile(folder.Path("cert.pem"), made.cert_pem);
    WriteFile(folder.Path("key.pem"), made.key_pem);
    auto server = ServerProcess::Start({"--port", "0", "--tls-port", "0", "--tls-cert", folder.Path("cert.pem"),
                                        "--tls-key", folder.Path("key.pem")});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->WaitForLog("with the certificate SHA-256 " + made.fingerprint)) << server->LogText();
    ASSERT_EQ(kill(server->Pid(), SIGHUP), 0);
    ASSERT_TRUE(server->WaitForLog("the TLS certificate is unchanged")) << server->LogText();
    EXPECT_EQ(server->Stop(), 0);
    const std::string log = server->LogText();
    if (c.warning.empty()) {
      EXPECT_EQ(CountLog(log, "the TLS certificate expire"), 0u) << log;
    } else {
      EXPECT_EQ(CountLog(log, c.warning), 2u) << log;
    }
  }
}

// A bare name is a credential of the service when the service manager gave
// a folder of them.
TEST(TlsStart, CredentialsComeFromTheServiceManagersFolder) {
  CertificateFolder folder;
  const TestCertificate good = folder.Install("credential");
  fs::rename(folder.Path("cert.pem"), folder.Path("tls-cert"));
  fs::rename(folder.Path("key.pem"), folder.Path("tls-key"));
  setenv("CREDENTIALS_DIRECTORY", folder.Path("").c_str(), 1);
  auto server = ServerProcess::Start({"--port", "0", "--tls-port", "0", "--tls-cert", "tls-cert", "--tls-key", "tls-key"});
  unsetenv("CREDENTIALS_DIRECTORY");
  ASSERT_TRUE(server);
  EXPECT_TRUE(server->WaitForLog("with the certificate SHA-256 " + good.fingerprint)) << server->LogText();
  EXPECT_EQ(server->Stop(), 0);
}

}  // namespace
}  // namespace kestrovia::server::testing
