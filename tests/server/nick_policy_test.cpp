#include "server/nick_policy.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrovia::server {
namespace {

struct CleanCase {
  const char* name;
  Bytes claimed;
  Bytes clean;
  friend void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }
};

class Clean : public testing::TestWithParam<CleanCase> {};

TEST_P(Clean, GivesTheNickOthersSee) { EXPECT_EQ(CleanNick(GetParam().claimed, 16), GetParam().clean); }

INSTANTIATE_TEST_SUITE_P(NickPolicy, Clean,
                         testing::Values(CleanCase{"Plain", "anna", "anna"},
                                         CleanCase{"Windows1250Kept", "\x8Aim\xF9nek", "\x8Aim\xF9nek"},
                                         CleanCase{"CutToTheLimit", "abcdefghijklmnopq", "abcdefghijklmnop"},
                                         CleanCase{"ControlBytes", Bytes("a\0b\x1F\x7F", 5), "a?b??"},
                                         CleanCase{"FrameAndListBytes", "a|b$c\x80\xF0", "a?b?c?\xF0"},
                                         // Only a list mark that would read as the list's close goes.
                                         CleanCase{"LeadingListMark", "\xF0ura", "?ura"},
                                         CleanCase{"EveryCallUpLosesItsColon", "CallUp:CallUp:", "CallUp?CallUp?"},
                                         // Cut first, so that the cut cannot leave a whole "CallUp:" behind.
                                         CleanCase{"CallUpAtTheCut", "xxxxxxxxxCallUp:a", "xxxxxxxxxCallUp?"},
                                         CleanCase{"LowerCaseIsHarmless", "callup:a", "callup:a"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NickPolicy, TakenOrReservedNicksAreNumberedWithinTheLimit) {
  const std::set<Bytes> taken = {"anna", "anna (2)", "abcdefghijkl", "abcdefgh (2)"};
  auto is_taken = [&](BytesView nick) { return taken.count(Bytes(nick)) > 0; };
  EXPECT_EQ(UniqueNick("petr", 12, is_taken), "petr");
  EXPECT_EQ(UniqueNick("anna", 12, is_taken), "anna (3)");
  EXPECT_EQ(UniqueNick("abcdefghijkl", 12, is_taken), "abcdefgh (3)");
  EXPECT_EQ(UniqueNick("identification", 32, is_taken), "identification (2)");
  EXPECT_EQ(UniqueNick("", 12, is_taken), "");
}

}  // namespace
}  // namespace kestrovia::server
