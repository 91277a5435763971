/*
 * Checks how argument lists become a CommandLine: the action to take, the address and port, the
 * limits and ranges, the TLS options, or an error text. A table covers the action and the
 * listening options together with the refused input, and separate tests look into the parsed
 * limits and TLS fields. The help text is compared with the constants it quotes, and
 * CredentialOrFile is checked on its own. File names are compared as text only, so none of the
 * files named here has to exist.
 */
#include "server/command_line.h"
#include "server/credentials.h"
#include "server/limits.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrovia::server {
namespace {

using Action = CommandLine::Action;

struct ArgsCase {
  const char* name;
  std::vector<std::string_view> args;
  Action action;
  // The address and port a row expects when its arguments set neither. Error rows fill both with
  // "" and 0 merely to reach the error field behind them; those two values are not compared.
  std::string address = "127.0.0.1";
  std::uint16_t port = 4555;
  std::string error = {};
  friend void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }
};

class ParseArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgs, GivesActionAddressPortOrError) {
  const ArgsCase& c = GetParam();
  const CommandLine parsed = ParseCommandLine(c.args);
  ASSERT_EQ(parsed.action, c.action) << parsed.error;
  // The expected text may be any part of the message, so a row can pin just the words that matter,
  // such as the quoted bad value.
  if (c.action == Action::kError) {
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
  // Help and version rows end here, since address and port are compared only for a run.
  if (c.action != Action::kRun) return;
  EXPECT_EQ(parsed.address.to_string(), c.address);
  EXPECT_EQ(parsed.port, c.port);
}

// Help and version win over whatever follows them, so "--bogus" after either raises no error, yet
// "--version=1" does. Ports are plain digits from 0 to 65535; a sign is refused even in "+80".
// Addresses must be written in full, so neither "127.1" nor a host name passes. The TLS options
// are checked as a group: a port needs a certificate, and a certificate or key needs a port. The
// row with TLS port 65536 also gives a certificate, so that only the port can be at fault.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseArgs,
    testing::Values(
        ArgsCase{"Defaults", {}, Action::kRun},
        ArgsCase{"SeparateValues", {"--listen", "0.0.0.0", "--port", "0"}, Action::kRun, "0.0.0.0", 0},
        ArgsCase{"JoinedValues", {"--listen=::1", "--port=65535"}, Action::kRun, "::1", 65535},
        ArgsCase{"LaterOptionWins", {"--port", "1", "--port", "2"}, Action::kRun, "127.0.0.1", 2},
        ArgsCase{"Help", {"--port", "1", "--help", "--bogus"}, Action::kHelp},
        ArgsCase{"ShortHelp", {"-h"}, Action::kHelp}, ArgsCase{"Version", {"--version", "--bogus"}, Action::kVersion},
        ArgsCase{"VersionWithValue", {"--version=1"}, Action::kError, "", 0, "takes no value"},
        ArgsCase{"PortNotANumber", {"--port", "45a"}, Action::kError, "", 0, "bad port '45a'"},
        ArgsCase{"PortTooLarge", {"--port", "65536"}, Action::kError, "", 0, "bad port '65536'"},
        ArgsCase{"PortNegative", {"--port=-1"}, Action::kError, "", 0, "bad port '-1'"},
        ArgsCase{"PortEmpty", {"--port="}, Action::kError, "", 0, "bad port ''"},
        ArgsCase{"PortWithSign", {"--port", "+80"}, Action::kError, "", 0, "bad port '+80'"},
        ArgsCase{"PortMissing", {"--port"}, Action::kError, "", 0, "'--port' needs a value"},
        ArgsCase{"AddressOutOfRange", {"--listen", "256.0.0.1"}, Action::kError, "", 0, "bad address '256.0.0.1'"},
        ArgsCase{"AddressShortForm", {"--listen", "127.1"}, Action::kError, "", 0, "bad address"},
        ArgsCase{"HostNameIsNoAddress", {"--listen", "localhost"}, Action::kError, "", 0, "bad address"},
        ArgsCase{"UnknownOption", {"--verbose"}, Action::kError, "", 0, "unknown option '--verbose'"},
        ArgsCase{"StrayArgument", {"4555"}, Action::kError, "", 0, "unexpected argument '4555'"},
        ArgsCase{"BadRange", {"--trust", "10.0.0.0/33"}, Action::kError, "", 0, "bad range '10.0.0.0/33'"},
        ArgsCase{"RangeNeedsAValue", {"--allow"}, Action::kError, "", 0, "'--allow' needs a value"},
        ArgsCase{"TlsPortNeedsACertificate", {"--tls-port", "4556"}, Action::kError, "", 0, "needs '--tls-cert'"},
        ArgsCase{"TlsFilesNeedAPort", {"--tls-cert", "c.pem"}, Action::kError, "", 0, "need '--tls-port'"},
        ArgsCase{"TlsKeyAloneNeedsAPort", {"--tls-key", "k.pem"}, Action::kError, "", 0, "need '--tls-port'"},
        ArgsCase{"TlsPortTooLarge", {"--tls-port", "65536", "--tls-cert", "c"}, Action::kError, "", 0,
                 "bad TLS port '65536'"},
        ArgsCase{"TlsCertEmpty", {"--tls-port", "1", "--tls-cert="}, Action::kError, "", 0, "'--tls-cert' needs a file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrovia::server

namespace kestrovia::server {
namespace {

TEST(CommandLineLimits, NumbersAreScaledAndCheckedAgainstTheirRange) {
  // Mixes the joined and the separate form of giving a value. The KiB and MiB options are stored
  // in bytes: 64 becomes 65536 and 8 becomes 8388608.
  const std::vector<std::string_view> args = {
      "--max-queue-kib=64", "--output-budget-mib", "8", "--lines-per-second", "0", "--max-nick-bytes", "20"};
  const CommandLine parsed = ParseCommandLine(args);
  ASSERT_EQ(parsed.action, CommandLine::Action::kRun) << parsed.error;
  EXPECT_EQ(parsed.limits.max_queue_bytes, 64u * 1024);
  EXPECT_EQ(parsed.limits.output_budget_bytes, 8u << 20);
  // Zero is a valid rate here, while the burst below refuses it, so each option has a range of its
  // own.
  EXPECT_EQ(parsed.limits.lines_per_second, 0u);
  EXPECT_EQ(parsed.limits.max_nick_bytes, 20u);
  // An option that is not given keeps the default from Limits, even when the rate it belongs with
  // was changed.
  EXPECT_EQ(parsed.limits.line_burst, Limits{}.line_burst);

  // Each bad pair is parsed alone, so one refusal cannot hide another that is missing. Only the
  // first list spells out its type; that fixes the element type for the bare lists after it.
  for (const std::vector<std::string_view>& bad : {std::vector<std::string_view>{"--line-burst", "0"},
                                                   {"--max-nick-bytes", "4"},
                                                   {"--max-queue-kib", "-1"},
                                                   {"--dead-peer-timeout", "1e3"},
                                                   {"--registration-timeout", "99999999999"},
                                                   {"--help=yes"}}) {
    EXPECT_EQ(ParseCommandLine(bad).action, CommandLine::Action::kError) << bad[0];
  }
}

// Repeated range options append in the order given, unlike "--port", where the last one wins.
TEST(CommandLineLimits, RangesAddUp) {
  const std::vector<std::string_view> args = {"--trust",  "10.0.0.5", "--allow=10.0.0.0/8", "--trust",
                                              "fd00::/8", "--allow",  "192.168.0.0/16"};
  const CommandLine parsed = ParseCommandLine(args);
  ASSERT_EQ(parsed.action, CommandLine::Action::kRun) << parsed.error;
  // The size is asserted first because indexing past the end of a shorter vector would be
  // undefined.
  ASSERT_EQ(parsed.limits.trusted.size(), 2u);
  EXPECT_EQ(parsed.limits.trusted[0].bits, 32u);
  EXPECT_EQ(parsed.limits.trusted[1].network.to_string(), "fd00::");
  ASSERT_EQ(parsed.limits.allowed.size(), 2u);
  EXPECT_EQ(parsed.limits.allowed[1].bits, 16u);
}

TEST(CommandLineLimits, HelpNamesEveryOptionWithItsDefault) {
  const std::string help = UsageText("kestrovia-server");
  // These pieces are searched for in the raw help text, so each must stand unbroken on one line
  // there.
  for (const char* line : {"--lines-per-second N", "(default 10;", "--registration-timeout SECONDS",
                           "--max-queue-kib N", "(default 1024;", "--send-buffer-kib N"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  }
  // The defaults that the help writes out in words are the ones in force
  // (looked for with the help's line breaks and indents as single blanks).
  std::string flowing;
  for (const char c : help) {
    const bool blank = c == ' ' || c == '\n';
    // Adds a blank only after a non-blank character, which folds each run into one and drops those
    // at the start: "default", a line break, six spaces and "4555" become "default 4555".
    if (!blank || (!flowing.empty() && flowing.back() != ' ')) flowing.push_back(blank ? ' ' : c);
  }
  // The words are built from the constants themselves, so changing a constant without rewording
  // the help fails here.
  for (const std::string& words : {"default " + std::string(kDefaultAddress), "default " + std::to_string(kDefaultPort),
                                   "less " + std::to_string(kReservedDescriptors)}) {
    EXPECT_NE(flowing.find(words), std::string::npos) << words << "\n" << help;
  }
}

TEST(CommandLineTls, TheKeyDefaultsToTheCertificatesFile) {
  const std::vector<std::string_view> both = {"--tls-port", "0", "--tls-cert", "both.pem"};
  const CommandLine one = ParseCommandLine(both);
  ASSERT_EQ(one.action, CommandLine::Action::kRun) << one.error;
  // Port 0 counts as given: the certificate is accepted with it, whereas the table refuses one
  // with no TLS port at all.
  EXPECT_EQ(one.tls_port, std::uint16_t{0});
  EXPECT_EQ(one.tls_key, "both.pem");
  // The key comes before the port and the certificate, so the group can be judged only after the
  // last argument, and a later certificate must not replace a key already given.
  const std::vector<std::string_view> apart = {"--tls-key=k.pem", "--tls-port=4556", "--tls-cert=c.pem"};
  const CommandLine two = ParseCommandLine(apart);
  ASSERT_EQ(two.action, CommandLine::Action::kRun) << two.error;
  EXPECT_EQ(two.tls_port, std::uint16_t{4556});
  EXPECT_EQ(two.tls_cert, "c.pem");
  EXPECT_EQ(two.tls_key, "k.pem");
  EXPECT_FALSE(ParseCommandLine(std::vector<std::string_view>{}).tls_port);
}

// Only a bare name is a credential, and only when the service manager gave
// a folder; a path, even a relative one, is the file it names.
TEST(CommandLineTls, ABareNameIsACredentialWhenThereIsAFolderOfThem) {
  struct Case {
    std::string_view file;
    const char* folder;
    std::string_view path;
  };
  // A null and an empty folder both mean that there is none. A folder ending in a slash gets no
  // second one. ".." has no slash but stays as it is, since joined to "/run/c" it would name the
  // parent folder; a name with a backslash is left alone too.
  for (const Case& c : {Case{"tls-cert", "/run/credentials/x.service", "/run/credentials/x.service/tls-cert"},
                        Case{"tls-cert", "/run/c/", "/run/c/tls-cert"}, Case{"tls-cert", nullptr, "tls-cert"},
                        Case{"tls-cert", "", "tls-cert"}, Case{"./tls-cert", "/run/c", "./tls-cert"},
                        Case{"/etc/k/cert.pem", "/run/c", "/etc/k/cert.pem"}, Case{"..", "/run/c", ".."},
                        Case{"a\\b", "/run/c", "a\\b"}}) {
    EXPECT_EQ(CredentialOrFile(c.file, c.folder), c.path) << c.file;
  }
}

}  // namespace
}  // namespace kestrovia::server
