#pragma once
// A fresh server per test on a system-chosen port, and the messages the
// tests expect from it, built here byte by byte rather than by the server's
// own code.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/cp1250.h"
#include "raw_client.h"
#include "support/server_process.h"

namespace kestrovia::server::testing {

// A grey line from the server: colour 8421504, an empty nick.
inline Bytes Grey(std::u16string_view text) { return "|8421504$$" + EncodeCp1250(text) + "|"; }

// What a newcomer refused for a limit, or closed to make room, is told.
inline constexpr std::u16string_view kTooManyUsersHere =
    u"Z vaší adresy je připojeno příliš mnoho uživatelů; server další nepřijme.";
inline constexpr std::u16string_view kConnectingTooOften =
    u"Z vaší adresy přichází příliš mnoho spojení najednou; připojte se znovu za chvíli.";
inline constexpr std::u16string_view kServerFull = u"Server je plný; připojte se znovu později.";
inline constexpr std::u16string_view kMadeRoom =
    u"Server potřeboval místo pro nové spojení a toto zavřel, protože se dlouho nepředstavilo; připojte se znovu.";

// The grey line from the server that names the nick others see.
inline Bytes NickNotice(BytesView claimed, BytesView shown, bool taken) {
  const Bytes start = taken ? "P\xF8\x65zd\xEDvku " + Bytes(claimed) + " u\x9E pou\x9E\xEDv\xE1 n\xECkdo jin\xFD"
                            : Bytes("P\xF8\x65zd\xEDvku nelze pou\x9E\xEDt, jak je");
  return "|8421504$$" + start + "; ostatn\xED v\xE1s vid\xED jako " + Bytes(shown) + ".|";
}

inline Bytes List(std::initializer_list<BytesView> nicks) {
  Bytes out = "\xF0";
  for (const auto nick : nicks) {
    out += nick;
    out += '\x80';
  }
  return out + "\xF0";
}

class ServerTest : public ::testing::Test {
 protected:
  // Options beyond "--port 0" for the server of every test of a suite.
  virtual std::vector<std::string> ServerArgs() const { return {}; }

  void SetUp() override {
    std::vector<std::string> args = {"--port", "0"};
    for (const auto& arg : ServerArgs()) args.push_back(arg);
    server_ = ServerProcess::Start(args);
    ASSERT_TRUE(server_) << "the server did not start";
  }

  void TearDown() override {
    // A clean exit on SIGTERM; under the sanitizers also no leak or error.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->LogText();
    }
  }

  // A client past the identification request that the server sends first.
  std::unique_ptr<RawClient> Connect() {
    auto client = std::make_unique<RawClient>(server_->Port());
    EXPECT_EQ(client->Next(), Bytes("identification"));
    return client;
  }

  std::unique_ptr<ServerProcess> server_;
};

}  // namespace kestrovia::server::testing
