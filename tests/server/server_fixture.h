#pragma once
// A fresh server per test on a system-chosen port, and the messages the
// tests expect from it, built here byte by byte rather than by the server's
// own code.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "protocol/bytes.h"
#include "raw_client.h"
#include "server_process.h"

namespace kestrovia::server::testing {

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
  void SetUp() override {
    server_ = ServerProcess::Start();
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
    auto client = std::make_unique<RawClient>(server_->port());
    EXPECT_EQ(client->Next(), Bytes("identification"));
    return client;
  }

  std::unique_ptr<ServerProcess> server_;
};

}  // namespace kestrovia::server::testing
