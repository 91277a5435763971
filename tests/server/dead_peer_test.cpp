// A peer that vanishes without closing (cable pulled, machine off) leaves the
// list once the dead-peer timeout has run out, whether or not the server
// owes it anything. Shown in a private network where packets to the peer
// are dropped without an answer.
#include <gtest/gtest.h>

#include <string>

#include "server_fixture.h"
#include "support/private_network.h"

namespace kestrovia::server::testing {
namespace {

struct VanishCase {
  const char* name;
  bool owed_a_line;  // a line for the peer is sent after it vanished
  friend void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }
};

class VanishedPeer : public ::testing::TestWithParam<VanishCase> {};

std::string LeavesTheList(bool owed_a_line) {
  PeerMachine peer;
  if (!peer.Error().empty()) return peer.Error();
  auto server = ServerProcess::Start({"--listen", "0.0.0.0", "--port", "0", "--dead-peer-timeout", "4"});
  if (!server) return "the server did not start";
  RawClient anna(server->Port());
  if (anna.Next() != Bytes("identification")) return "no identification request";
  anna.Identify("anna");
  if (std::string error = peer.ConnectAndSend(server->Port(), "|0$ghost$identification|"); !error.empty()) {
    return error;
  }
  if (!anna.Until(List({"anna", "ghost"}))) return "anna never saw ghost listed\n" + server->LogText();
  if (std::string error = peer.Vanish(); !error.empty()) return error;
  if (owed_a_line) anna.Send("|1$anna$are you there?|");
  if (!anna.Until(List({"anna"}))) return "ghost was never taken off the list\n" + server->LogText();
  if (!server->WaitForLog("(ghost): Connection timed out")) return "no timeout logged\n" + server->LogText();
  if (server->Stop() != 0) return "the server did not stop cleanly";
  return {};
}

TEST_P(VanishedPeer, LeavesTheListAfterTheTimeout) {
  std::string why;
  const auto result = RunInPrivateNetwork([] { return LeavesTheList(GetParam().owed_a_line); }, why);
  if (!result) GTEST_SKIP() << "no private network here: " << why;
  EXPECT_EQ(*result, "");
}

INSTANTIATE_TEST_SUITE_P(Server, VanishedPeer,
                         ::testing::Values(VanishCase{"Idle", false}, VanishCase{"OwedALine", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrovia::server::testing
