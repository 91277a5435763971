/*
 * Runs ParseListenFds over a table of values given as plain strings together with a fixed process
 * id, so the tests set no environment variables. Each case names the descriptor wanted and a piece
 * of the error text, and one test body checks both parts of the result.
 */
#include "server/listen_fds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrovia::server {
namespace {

// Matches the "4242" in the table; "4243" there is another process's id.
constexpr pid_t kSelf = 4242;

struct ListenFdsCase {
  const char* name;
  const char* listen_pid;
  const char* listen_fds;
  std::optional<int> fd;
  // Empty means that no error at all may be reported; otherwise a part that the error must
  // contain, with the wording around it left free.
  std::string error = {};
  friend void PrintTo(const ListenFdsCase& c, std::ostream* os) { *os << c.name; }
};

class ParseListenFdsCases : public testing::TestWithParam<ListenFdsCase> {};

TEST_P(ParseListenFdsCases, TakesOneSocketMeantForThisProcess) {
  const ListenFdsCase& c = GetParam();
  const InheritedListener result = ParseListenFds(c.listen_pid, c.listen_fds, kSelf);
  EXPECT_EQ(result.fd, c.fd);
  if (c.error.empty()) {
    EXPECT_EQ(result.error, "");
  } else {
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
}

// A count of 0 gives neither descriptor nor error, while 2, -1, "one" and "" must be reported,
// each with a matching process id.
INSTANTIATE_TEST_SUITE_P(ListenFds, ParseListenFdsCases,
                         testing::Values(ListenFdsCase{"Unset", nullptr, nullptr, std::nullopt},
                                         ListenFdsCase{"OnlyCount", nullptr, "1", std::nullopt},
                                         ListenFdsCase{"OneSocket", "4242", "1", kFirstListenFd},
                                         ListenFdsCase{"MeantForAnotherProcess", "4243", "1", std::nullopt},
                                         ListenFdsCase{"PidNotANumber", "42x", "1", std::nullopt},
                                         ListenFdsCase{"NoSockets", "4242", "0", std::nullopt},
                                         ListenFdsCase{"TwoSockets", "4242", "2", std::nullopt, "got 2"},
                                         ListenFdsCase{"CountNotANumber", "4242", "one", std::nullopt,
                                                       "LISTEN_FDS='one'"},
                                         ListenFdsCase{"NegativeCount", "4242", "-1", std::nullopt, "LISTEN_FDS='-1'"},
                                         ListenFdsCase{"EmptyCount", "4242", "", std::nullopt, "LISTEN_FDS=''"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrovia::server
