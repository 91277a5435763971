#include "server/admission.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestrovia::server {
namespace {

using Clock = Admission::Clock;

asio::ip::address Ip(const std::string& text) { return asio::ip::make_address(text); }

struct RangeCase {
  const char* name;
  const char* range;
  const char* address;
  bool inside;
  friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
};

class Range : public testing::TestWithParam<RangeCase> {};

TEST_P(Range, ContainsTheAddressesOfItsNetwork) {
  const auto range = ParseCidr(GetParam().range);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->Contains(Ip(GetParam().address)), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Admission, Range,
                         testing::Values(RangeCase{"Inside", "10.0.0.0/8", "10.200.3.4", true},
                                         RangeCase{"Outside", "10.0.0.0/8", "11.0.0.1", false},
                                         RangeCase{"OddBits", "172.16.0.0/12", "172.31.255.255", true},
                                         RangeCase{"OddBitsOutside", "172.16.0.0/12", "172.32.0.0", false},
                                         RangeCase{"HostBitsIgnored", "192.168.1.77/24", "192.168.1.1", true},
                                         RangeCase{"OneAddress", "127.0.0.1", "127.0.0.2", false},
                                         RangeCase{"Everything", "0.0.0.0/0", "8.8.8.8", true},
                                         RangeCase{"Ipv6", "fd00::/8", "fd12:3456::1", true},
                                         RangeCase{"Ipv6Outside", "fd00::/8", "fe80::1", false},
                                         RangeCase{"MappedIpv4IsIpv4", "10.0.0.0/8", "::ffff:10.1.2.3", true},
                                         RangeCase{"Ipv6RangeHoldsNoIpv4", "::/0", "10.1.2.3", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Admission, BadRangesAreRefused) {
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "fd00::/129", "host/8", "10.0.0.0/8x", ""}) {
    EXPECT_FALSE(ParseCidr(bad)) << bad;
  }
}

// Only the caps a row sets; the others are off.
Limits Caps() {
  Limits limits;
  limits.max_clients = 0;
  limits.max_clients_per_address = 0;
  limits.max_unidentified = 0;
  limits.max_unidentified_per_address = 0;
  limits.max_unidentified_per_24 = 0;
  limits.max_unidentified_per_64 = 0;
  limits.connects_per_second_per_address = 0;
  return limits;
}

TEST(Admission, ANewcomerBeyondAnUnidentifiedCapTakesThePlaceOfTheOldestWithinIt) {
  Limits limits = Caps();
  limits.max_unidentified_per_address = 2;
  limits.max_unidentified_per_24 = 3;
  Admission admission(limits);
  const auto now = Clock::now();
  EXPECT_FALSE(admission.Admit(1, Ip("10.0.0.1"), now).make_room_of);
  EXPECT_FALSE(admission.Admit(2, Ip("10.0.0.2"), now).make_room_of);
  EXPECT_FALSE(admission.Admit(3, Ip("10.0.0.1"), now).make_room_of);
  // 10.0.0.1 holds two: its own oldest goes.
  EXPECT_EQ(admission.Admit(4, Ip("10.0.0.1"), now).make_room_of, 1u);
  // The /24 holds three: the oldest of the address that holds most goes.
  EXPECT_EQ(admission.Admit(5, Ip("10.0.0.9"), now).make_room_of, 3u);
  // With one each, the oldest goes, whoever's it is.
  EXPECT_EQ(admission.Admit(6, Ip("10.0.0.8"), now).make_room_of, 2u);
  // Identified connections count no more, and one that made room is gone.
  admission.Identified(4);
  admission.Left(2);
  EXPECT_FALSE(admission.Admit(7, Ip("10.0.0.7"), now).make_room_of);
  EXPECT_EQ(admission.Unidentified(), 3u);
  EXPECT_EQ(admission.Connections(), 4u);
}

struct RefusalCase {
  const char* name;
  std::function<void(Limits&)> caps;
  std::vector<const char*> before;  // connections that identify first
  const char* newcomer;
  std::string refusal;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyOrLetsIn) {
  Limits limits = Caps();
  GetParam().caps(limits);
  Admission admission(limits);
  const auto now = Clock::now();
  std::uint64_t id = 1;
  for (const char* address : GetParam().before) {
    ASSERT_EQ(admission.Admit(id, Ip(address), now).refusal, "") << address;
    admission.Identified(id++);
  }
  const Admission::Decision decision = admission.Admit(id, Ip(GetParam().newcomer), now);
  EXPECT_EQ(decision.refusal, GetParam().refusal);
  // Everybody refused for a limit is told why; a stranger is not.
  EXPECT_EQ(decision.notice.empty(), decision.refusal.empty() || GetParam().refusal == "not in an allowed range");
}

INSTANTIATE_TEST_SUITE_P(Admission, Refusal,
                         testing::Values(RefusalCase{"ConnectionsPerAddress",
                                                     [](Limits& l) { l.max_clients_per_address = 2; },
                                                     {"10.0.0.1", "10.0.0.1"},
                                                     "10.0.0.1",
                                                     "too many connections from this address"},
                                         RefusalCase{"ConnectionsPerAddressOtherAddress",
                                                     [](Limits& l) { l.max_clients_per_address = 2; },
                                                     {"10.0.0.1", "10.0.0.1"},
                                                     "10.0.0.2",
                                                     ""},
                                         RefusalCase{"TrustedRangeSkipsThePerAddressCap",
                                                     [](Limits& l) {
                                                       l.max_clients_per_address = 2;
                                                       l.trusted.push_back(*ParseCidr("10.0.0.0/30"));
                                                     },
                                                     {"10.0.0.1", "10.0.0.1"},
                                                     "10.0.0.1",
                                                     ""},
                                         RefusalCase{"ConnectingTooOften",
                                                     [](Limits& l) {
                                                       l.connects_per_second_per_address = 1;
                                                       l.connect_burst_per_address = 2;
                                                     },
                                                     {"10.0.0.1", "10.0.0.1"},
                                                     "10.0.0.1",
                                                     "connecting too often"},
                                         RefusalCase{"ServerFullOfIdentifiedUsers",
                                                     [](Limits& l) { l.max_clients = 2; },
                                                     {"10.0.0.1", "10.0.0.2"},
                                                     "10.0.0.3",
                                                     "server full"},
                                         RefusalCase{
                                             "OutsideTheAllowedRanges",
                                             [](Limits& l) { l.allowed.push_back(*ParseCidr("192.168.0.0/16")); },
                                             {},
                                             "10.0.0.3",
                                             "not in an allowed range"},
                                         RefusalCase{"InsideAnAllowedRange",
                                                     [](Limits& l) {
                                                       l.allowed.push_back(*ParseCidr("192.168.0.0/16"));
                                                       l.allowed.push_back(*ParseCidr("10.0.0.0/8"));
                                                     },
                                                     {},
                                                     "::ffff:10.0.0.3",
                                                     ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Any crowd of connections that never identify, from any spread of
// addresses and under any caps, lets a newcomer from an address of its own
// in, and never holds more than a cap allows.
TEST(Admission, AnyCrowdOfSilentConnectionsLetsANewcomerIn) {
  std::mt19937 random(1100);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 300; ++round) {
    Limits limits = Caps();
    auto some_cap = [&] { return below(3) == 0 ? 0 : 1 + below(40); };
    limits.max_unidentified = some_cap();
    limits.max_unidentified_per_address = some_cap();
    limits.max_unidentified_per_24 = some_cap();
    limits.max_unidentified_per_64 = some_cap();
    limits.max_clients_per_address = some_cap();
    limits.max_clients = 1 + below(400);
    if (below(4) == 0) limits.trusted.push_back(*ParseCidr("10.0.0.0/16"));
    Admission admission(limits);
    const auto now = Clock::now();
    // Crowds from one address, one /24, a few /24s, many, and IPv6 /64s.
    const std::size_t addresses = 1 + below(below(2) ? 4 : 300);
    const std::size_t subnets = 1 + below(addresses);
    auto crowd_address = [&](std::size_t i) {
      const std::size_t subnet = i % subnets;
      if (round % 3 == 2) return "fd00:0:0:" + std::to_string(subnet) + "::" + std::to_string(1 + i % addresses);
      return "10.0." + std::to_string(subnet % 250) + "." + std::to_string(1 + i % addresses % 250);
    };
    std::uint64_t id = 1;
    const std::size_t crowd = below(1500);
    for (std::size_t i = 0; i < crowd; ++i) admission.Admit(id++, Ip(crowd_address(below(addresses))), now);
    if (limits.max_unidentified != 0) {
      ASSERT_LE(admission.Unidentified(), limits.max_unidentified);
    }
    // The newcomer may share the crowd's subnet, but not an address.
    const std::string newcomer = round % 3 == 2 ? "fd00::ffff:1" : "10.0.0.251";
    const Admission::Decision decision = admission.Admit(id, Ip(newcomer), now);
    ASSERT_EQ(decision.refusal, "") << "round " << round << ", crowd " << crowd << " from " << addresses;
  }
}

// A fast flood of silent connections from many /24s, each below its own
// cap, fills the total: a newcomer alone in its /24 is never the one
// closed to make room while the flood holds two in some /24 (it has fewer
// /24s than the total cap less one), whatever the flood's length.
TEST(Admission, AFloodFromManyPrefixesPushesOutItsOwnBeforeANewcomer) {
  std::mt19937 random(2400);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 200; ++round) {
    Limits limits = Caps();
    limits.max_unidentified = 3 + below(200);
    limits.max_unidentified_per_24 = below(2) ? 0 : 1 + below(8);
    limits.max_unidentified_per_address = below(2) ? 0 : 1 + below(4);
    Admission admission(limits);
    const auto now = Clock::now();
    const std::size_t subnets = 1 + below(limits.max_unidentified - 2);
    std::uint64_t id = 1;
    const std::uint64_t newcomer = id++;
    ASSERT_EQ(admission.Admit(newcomer, Ip("10.1.0.1"), now).refusal, "");
    for (std::size_t i = below(5000); i > 0; --i) {
      const std::string address = "10.2." + std::to_string(below(subnets) % 250) + "." + std::to_string(1 + below(250));
      const Admission::Decision decision = admission.Admit(id++, Ip(address), now);
      ASSERT_NE(decision.make_room_of, newcomer) << "round " << round << ", " << subnets << " /24s";
    }
    ASSERT_LE(admission.Unidentified(), limits.max_unidentified);
  }
}

// A crowd in the newcomer's own /24 (as on a LAN) from fewer addresses than
// half the /24's cap fills it: the newcomer, one connection at its
// address, is never the one closed to make room, whatever the crowd's
// length (some crowd address always holds two).
TEST(Admission, ACrowdInTheNewcomersOwnPrefixPushesOutItsOwnFirst) {
  std::mt19937 random(6400);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < 200; ++round) {
    Limits limits = Caps();
    limits.max_unidentified_per_24 = 3 + below(80);
    limits.max_unidentified_per_address = below(2) ? 0 : 2 + below(8);
    Admission admission(limits);
    const auto now = Clock::now();
    const std::size_t addresses = 1 + below((limits.max_unidentified_per_24 - 1) / 2);
    std::uint64_t id = 1;
    // Two from each crowd address first, so that each holds two from the start.
    for (std::size_t i = 0; i < 2 * addresses; ++i)
      admission.Admit(id++, Ip("10.3.0." + std::to_string(1 + i % addresses)), now);
    const std::uint64_t newcomer = id++;
    ASSERT_EQ(admission.Admit(newcomer, Ip("10.3.0.251"), now).refusal, "");
    for (std::size_t i = below(3000); i > 0; --i) {
      const Admission::Decision decision =
          admission.Admit(id++, Ip("10.3.0." + std::to_string(1 + below(addresses))), now);
      ASSERT_NE(decision.make_room_of, newcomer) << "round " << round << ", " << addresses << " addresses";
    }
  }
}

}  // namespace
}  // namespace kestrovia::server
