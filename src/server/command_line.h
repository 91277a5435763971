#pragma once
// The server's command line: where to listen, the limits, or a request for
// help or the version. Every option is one row of the table in
// command_line.cpp, which also gives the help text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "server/limits.h"

namespace kestrovia::server {

inline constexpr std::string_view kDefaultAddress = "127.0.0.1";
inline constexpr std::uint16_t kDefaultPort = 4555;

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  asio::ip::address address = asio::ip::make_address_v4(kDefaultAddress);
  std::uint16_t port = kDefaultPort;  // 0: the system picks a free port
  // A second listener, on the same address, for TLS.
  std::optional<std::uint16_t> tls_port;
  std::string tls_cert;  // PEM files; the key may be in the certificate's
  std::string tls_key;   // file, which stands for it when this is empty
  Limits limits;
  std::string error;  // kError: what was wrong, for the user
};

// `args` without the program name. Each option takes "--name value" or
// "--name=value"; a later option overrides an earlier one.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

std::string UsageText(std::string_view program);

// One option as the documentation names it: its value's name (empty for a
// switch) and its default as a number, when it has one.
struct OptionSummary {
  std::string_view name;
  std::string_view value_name;
  std::optional<std::size_t> default_value;
};
// Every option, in the order of --help.
std::vector<OptionSummary> OptionSummaries();

}  // namespace kestrovia::server
