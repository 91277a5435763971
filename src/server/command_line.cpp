/*
 * Turns the arguments into a CommandLine and prints the help, both driven by the table kOptions.
 * For each argument ParseCommandLine finds the row, settles where the value comes from and hands
 * it to Apply, which calls the row's function or stores a checked number in the limits. Errors
 * travel as text: an empty string means success, and the first other one ends parsing through
 * Fail. UsageText and OptionSummaries walk the same table and read defaults from a fresh Limits,
 * so a new row shows up in parsing, help and summaries at once.
 */
#include "server/command_line.h"

#include <charconv>
#include <limits>
#include <optional>

namespace kestrovia::server {
namespace {

// One option, its members named in each row. A row with `field` sets that
// number of the limits (the value given times `scale`, from `min` to `max`);
// any other row has `apply`. No `value_name`: a switch.
struct Option {
  std::string_view name = {};
  std::string_view value_name = {};
  std::string_view help = {};
  // Must be set in a row without `apply`: Apply and DefaultValue dereference it there unchecked.
  std::size_t Limits::*field = nullptr;
  // `min` and `max` are in the option's own unit and are checked before scaling. For
  // --send-buffer-kib the largest value is 64 * 1024 KiB, stored as 64 MiB in bytes.
  std::size_t scale = 1;
  std::size_t min = 0;
  // 4294967295 has ten digits, which is also the length that Apply lets ParseNumber read; a larger
  // `max` with more digits would need that raised too.
  std::size_t max = std::numeric_limits<std::uint32_t>::max();
  // Returns an error text for the user, empty when the value was taken.
  std::string (*apply)(CommandLine&, std::string_view value) = nullptr;
  // The default of an `apply` row that has a number for one.
  std::optional<std::size_t> apply_default = std::nullopt;
};

// Accepts plain decimal digits and nothing else: a sign, a space, a 0x prefix or trailing text
// gives nullopt. Leading zeros count towards `max_digits`, so "004555" is refused as a port
// although its value would fit.
std::optional<std::size_t> ParseNumber(std::string_view text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character that is no digit, so "80x" would pass as 80
  // without the check of `end`.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The address is overwritten even when parsing fails. That does no harm, since the error text
// makes ParseCommandLine drop this result for the fresh one from Fail.
std::string SetAddress(CommandLine& result, std::string_view value) {
  asio::error_code ec;
  result.address = asio::ip::make_address(std::string(value), ec);
  if (ec) return "bad address '" + std::string(value) + "': expected an IPv4 or IPv6 address";
  return {};
}

std::string SetPort(CommandLine& result, std::string_view value) {
  const auto port = ParseNumber(value, 5);
  // Five digits reach up to 99999, so the range is checked before the cast to 16 bits, which would
  // turn 65536 into 0.
  if (!port || *port > 65535) return "bad port '" + std::string(value) + "': expected a number from 0 to 65535";
  result.port = static_cast<std::uint16_t>(*port);
  return {};
}

// Port 0 still counts as given: the optional then holds a value, and ParseCommandLine tests for
// that, not for a number other than 0.
std::string SetTlsPort(CommandLine& result, std::string_view value) {
  const auto port = ParseNumber(value, 5);
  if (!port || *port > 65535) return "bad TLS port '" + std::string(value) + "': expected a number from 0 to 65535";
  result.tls_port = static_cast<std::uint16_t>(*port);
  return {};
}

std::string SetTlsCert(CommandLine& result, std::string_view value) {
  // An empty name is refused here because ParseCommandLine reads an empty tls_cert as "option not
  // given".
  if (value.empty()) return "option '--tls-cert' needs a file";
  result.tls_cert = value;
  return {};
}

std::string SetTlsKey(CommandLine& result, std::string_view value) {
  // As with the certificate, empty is kept to mean "not given"; it later makes the certificate's
  // file stand in for the key.
  if (value.empty()) return "option '--tls-key' needs a file";
  result.tls_key = value;
  return {};
}

// Appends, so repeating --trust or --allow adds ranges where other options replace the earlier
// value.
std::string AddRange(std::vector<Cidr>& ranges, std::string_view value) {
  const auto range = ParseCidr(value);
  if (!range) return "bad range '" + std::string(value) + "': expected ADDRESS/BITS, such as 10.0.0.0/8 or fd00::/8";
  ranges.push_back(*range);
  return {};
}

std::string AddTrusted(CommandLine& result, std::string_view value) { return AddRange(result.limits.trusted, value); }

std::string AddAllowed(CommandLine& result, std::string_view value) { return AddRange(result.limits.allowed, value); }

// Moving the action away from kRun is what makes ParseCommandLine stop, so of --help and --version
// the first one given wins.
std::string SetHelp(CommandLine& result, std::string_view) {
  result.action = CommandLine::Action::kHelp;
  return {};
}

std::string SetVersion(CommandLine& result, std::string_view) {
  result.action = CommandLine::Action::kVersion;
  return {};
}

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * 1024;

// The order of the rows is the order of the help and of the summaries. A row leaves `min` out when
// 0 is a valid value, and the help then explains that 0 as "no limit" unless the row's text
// contains "(0:". Line breaks in a help text act as plain spaces, because UsageText wraps the
// words anew.
const Option kOptions[] = {
    {.name = "--listen",
     .value_name = "ADDRESS",
     .help = "IPv4 or IPv6 address to listen on (default 127.0.0.1;\n0.0.0.0 or :: for every interface)",
     .apply = &SetAddress},
    {.name = "--port",
     .value_name = "N",
     .help = "TCP port, 0 to 65535 (default 4555; 0 lets the system\npick a free port)",
     .apply = &SetPort,
     .apply_default = kDefaultPort},
    {.name = "--tls-port",
     .value_name = "N",
     .help = "also listen for TLS on this port, same address\n(0: a free port; needs --tls-cert)",
     .apply = &SetTlsPort},
    {.name = "--tls-cert",
     .value_name = "FILE",
     .help = "the TLS certificate chain (PEM); a name without a\n/ is a credential of the service when\n"
             "$CREDENTIALS_DIRECTORY is set; reread on SIGHUP",
     .apply = &SetTlsCert},
    {.name = "--tls-key",
     .value_name = "FILE",
     .help = "its private key (PEM; default: in --tls-cert)",
     .apply = &SetTlsKey},
    {.name = "--max-clients",
     .value_name = "N",
     .help = "connections at once (default: the descriptor limit\nless 64)",
     .field = &Limits::max_clients,
     .min = 1},
    {.name = "--max-clients-per-address",
     .value_name = "N",
     .help = "connections at once from one address",
     .field = &Limits::max_clients_per_address},
    {.name = "--max-unidentified",
     .value_name = "N",
     .help = "connections that have not identified yet",
     .field = &Limits::max_unidentified},
    {.name = "--max-unidentified-per-address",
     .value_name = "N",
     .help = "of those, from one address",
     .field = &Limits::max_unidentified_per_address},
    {.name = "--max-unidentified-per-24",
     .value_name = "N",
     .help = "of those, from one IPv4 /24 network",
     .field = &Limits::max_unidentified_per_24},
    {.name = "--max-unidentified-per-64",
     .value_name = "N",
     .help = "of those, from one IPv6 /64 network; beyond any of\nthese caps a newcomer takes the place of the oldest\n"
             "unidentified connection within it",
     .field = &Limits::max_unidentified_per_64},
    {.name = "--connects-per-second",
     .value_name = "N",
     .help = "new connections a second from one address, after\na burst of --connect-burst",
     .field = &Limits::connects_per_second_per_address},
    {.name = "--connect-burst",
     .value_name = "N",
     .help = "new connections at once from one address",
     .field = &Limits::connect_burst_per_address,
     .min = 1},
    {.name = "--trust",
     .value_name = "CIDR",
     .help =
         "a range whose addresses skip the caps per address\nand per network (a terminal server, a NAT);\nrepeatable",
     .apply = &AddTrusted},
    {.name = "--allow",
     .value_name = "CIDR",
     .help = "only addresses in the ranges given may connect;\nrepeatable (default: any address)",
     .apply = &AddAllowed},
    {.name = "--registration-timeout",
     .value_name = "SECONDS",
     .help = "time a connection may take to identify",
     .field = &Limits::registration_timeout_s},
    {.name = "--lines-per-second",
     .value_name = "N",
     .help =
         "chat lines, knocks and renames a second from one\nclient, after a burst of --line-burst; a client over\nit "
         "is read no further until it is within it again",
     .field = &Limits::lines_per_second},
    {.name = "--line-burst",
     .value_name = "N",
     .help = "chat lines, knocks and renames at once from one\nclient",
     .field = &Limits::line_burst,
     .min = 1},
    {.name = "--room-lines-per-second",
     .value_name = "N",
     .help = "chat lines a second relayed to everybody, for the\nwhole room, after a burst of --room-line-burst;\nover "
             "it the senders who sent the most of late\nwait first",
     .field = &Limits::room_lines_per_second},
    {.name = "--room-line-burst",
     .value_name = "N",
     .help = "chat lines at once relayed to everybody",
     .field = &Limits::room_line_burst,
     .min = 1},
    {.name = "--call-up-interval",
     .value_name = "MS",
     .help = "one knock per sender and target in this time,\nand 3 per target from everybody together",
     .field = &Limits::call_up_interval_ms},
    {.name = "--max-line-bytes",
     .value_name = "N",
     .help = "longest chat frame relayed; longer ones are dropped",
     .field = &Limits::max_line_bytes,
     .min = 64,
     .max = 256 * kMiB},
    {.name = "--max-queue-kib",
     .value_name = "N",
     .help = "output waiting for one client; a client over it is\ndropped",
     .field = &Limits::max_queue_bytes,
     .scale = kKiB,
     .max = 4 * kMiB},
    {.name = "--output-budget-mib",
     .value_name = "N",
     .help = "output waiting for all clients together; over it\nthe largest queue is dropped",
     .field = &Limits::output_budget_bytes,
     .scale = kMiB,
     .max = 64 * kKiB},
    {.name = "--send-buffer-kib",
     .value_name = "N",
     .help = "kernel send buffer per client (0: the system's)",
     .field = &Limits::send_buffer_bytes,
     .scale = kKiB,
     .max = 64 * kKiB},
    {.name = "--receive-buffer-kib",
     .value_name = "N",
     .help = "kernel receive buffer per client (0: the system's)",
     .field = &Limits::receive_buffer_bytes,
     .scale = kKiB,
     .max = 64 * kKiB},
    {.name = "--max-nick-bytes",
     .value_name = "N",
     .help = "longest nick; longer ones are cut",
     .field = &Limits::max_nick_bytes,
     .min = 8,
     .max = 64 * kKiB},
    {.name = "--rename-interval",
     .value_name = "MS",
     .help = "shortest time between two renames of one client",
     .field = &Limits::rename_interval_ms},
    {.name = "--user-list-interval",
     .value_name = "MS",
     .help = "shortest time between two user lists to everybody",
     .field = &Limits::user_list_interval_ms},
    {.name = "--user-list-kib-per-second",
     .value_name = "N",
     .help = "bytes a second that user lists to everybody may take,\nall their copies together (a newcomer gets its "
             "own\nat once)",
     .field = &Limits::user_list_bytes_per_second,
     .scale = kKiB,
     .max = 4 * kMiB},
    {.name = "--dead-peer-timeout",
     .value_name = "SECONDS",
     .help = "a client that stops answering is dropped after\nabout this long",
     .field = &Limits::dead_peer_timeout_s,
     .min = 2,
     .max = 24 * 3600},
    {.name = "--write-threads",
     .value_name = "N",
     .help = "threads that write to clients side by side (0: one\nper processor, at most 4)",
     .field = &Limits::write_threads,
     .max = 64},
    {.name = "--help", .help = "show this help and exit", .apply = &SetHelp},
    {.name = "--version", .help = "show the version and exit", .apply = &SetVersion},
};

// Names must match in full; there are no abbreviations. The pointer leads into the static table
// and stays valid, and null means an unknown name. -h has no row of its own and is looked up as
// --help.
const Option* Find(std::string_view name) {
  if (name == "-h") name = "--help";
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Rows with `apply` check their own value; `min`, `max` and `scale` count only for rows with
// `field`. Nothing is stored when the number is out of range.
std::string Apply(const Option& option, CommandLine& result, std::string_view value) {
  if (option.apply) return option.apply(result, value);
  const auto number = ParseNumber(value, 10);
  if (!number || *number < option.min || *number > option.max) {
    return "bad value '" + std::string(value) + "' for '" + std::string(option.name) + "': expected a number from " +
           std::to_string(option.min) + " to " + std::to_string(option.max);
  }
  // The range check above bounds the product: --max-queue-kib 1024 is stored as 1024 * 1024 =
  // 1048576 bytes.
  result.limits.*option.field = *number * option.scale;
  return {};
}

// The default in the option's own unit; none for options without a number
// and for --max-clients, whose default depends on the system.
std::optional<std::size_t> DefaultValue(const Option& option, const Limits& defaults) {
  if (option.apply) return option.apply_default;
  if (option.name == "--max-clients") return std::nullopt;
  // Undoes the scaling of Apply. The division drops any remainder, so a default that is no
  // multiple of `scale` would be shown too small.
  return defaults.*option.field / option.scale;
}

// Starts from a fresh CommandLine, so options taken before the error do not reach the caller.
CommandLine Fail(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::kError;
  result.error = std::move(error);
  return result;
}

}  // namespace

// Goes through the arguments from left to right and returns at the first error or at --help or
// --version. Rules that join several options are checked only after the loop, so the order of the
// options does not matter to them.
CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  CommandLine result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> value;
    // Only long options are split, and at the first '=', so a value may contain more of them:
    // "--tls-cert=a=b" names the file "a=b".
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      // The value has to be cut out first, since the next statement shortens the `name` it is
      // taken from.
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const Option* option = Find(name);
    if (!option) {
      if (name.starts_with("-")) return Fail("unknown option '" + std::string(name) + "'");
      return Fail("unexpected argument '" + std::string(name) + "'");
    }
    if (option->value_name.empty()) {
      // This catches "--help=" too: the value is empty there, but it was given.
      if (value) return Fail("option '" + std::string(option->name) + "' takes no value");
    } else if (!value) {
      if (i + 1 == args.size()) return Fail("option '" + std::string(name) + "' needs a value");
      // The next argument is taken whatever it looks like: in "--port --help" the text "--help" is
      // the value, and SetPort refuses it. Advancing `i` keeps it from being read as an option
      // again.
      value = args[++i];
    }
    if (std::string error = Apply(*option, result, value.value_or("")); !error.empty()) return Fail(error);
    // A switch such as --help ends the command line.
    if (result.action != CommandLine::Action::kRun) return result;
  }
  // A --help or --version has already returned by now, so it works beside an incomplete set of TLS
  // options.
  if (result.tls_port && result.tls_cert.empty()) return Fail("option '--tls-port' needs '--tls-cert'");
  if (!result.tls_port && (!result.tls_cert.empty() || !result.tls_key.empty())) {
    return Fail("options '--tls-cert' and '--tls-key' need '--tls-port'");
  }
  // This has to follow the check above, which needs to see whether a key was named. Without TLS
  // both names are empty and nothing changes.
  if (result.tls_key.empty()) result.tls_key = result.tls_cert;
  return result;
}

std::vector<OptionSummary> OptionSummaries() {
  const Limits defaults;
  std::vector<OptionSummary> summaries;
  for (const Option& option : kOptions) {
    // The two names are views of the table's text, so the summaries hold no copies of it.
    summaries.push_back({option.name, option.value_name, DefaultValue(option, defaults)});
  }
  return summaries;
}

// Builds the help row by row: the option's name and value in the left column, its text wrapped to
// the right of it.
std::string UsageText(std::string_view program) {
  constexpr std::size_t kColumn = 36;
  const Limits defaults;
  std::string text = "Usage: ";
  text += program;
  text +=
      " [--listen ADDRESS] [--port N] [OPTION]...\n"
      "A chat server for Kestrovia clients.\n"
      "\n";
  for (const Option& option : kOptions) {
    std::string head = "  ";
    head += option.name;
    if (!option.value_name.empty()) {
      head += ' ';
      head += option.value_name;
    }
    // Pads to the column but leaves at least two spaces after the name. "  --port N" has 10
    // characters and grows to 36; a name over 34 characters would push its first line of help to
    // the right.
    head.resize(std::max(head.size() + 2, kColumn), ' ');
    std::string help(option.help);
    // An `apply` row says its default in its own words.
    if (const auto value = option.field ? DefaultValue(option, defaults) : std::nullopt) {
      // An option whose least value is above 0, such as --connect-burst, gets no note about 0, and
      // neither does one whose text already explains it, such as --write-threads.
      const bool zero_means_none = option.min == 0 && help.find("(0:") == std::string::npos;
      help += " (default " + std::to_string(*value) + (zero_means_none ? "; 0: no limit)" : ")");
    }
    // Words wrapped to 79 columns beside the option's name.
    std::string line = head;
    std::size_t start = 0;
    bool first_word = true;
    while (start < help.size()) {
      std::size_t end = help.find_first_of(" \n", start);
      if (end == std::string::npos) end = help.size();
      const std::string word = help.substr(start, end - start);
      // Steps over the separator. After the last word this lies past the end of the text, which
      // ends the loop.
      start = end + 1;
      // Two separators in a row give an empty word, which would otherwise add a second space.
      if (word.empty()) continue;
      // The 1 is the space before the word: at 70 characters a word of 8 still fits, one of 9
      // moves to the next line. The first word of a line is exempt, so a word too long for any
      // line is printed whole instead of leaving an empty line before it.
      if (!first_word && line.size() + 1 + word.size() > 79) {
        text += line + "\n";
        line = std::string(kColumn, ' ');
        first_word = true;
      }
      line += (first_word ? "" : " ") + word;
      first_word = false;
    }
    // The loop writes a line only when the next word overflows it, so the last one is still
    // pending here.
    text += line + "\n";
  }
  text +=
      "\n"
      "Logs each connection, identification and disconnection to standard error,\n"
      "after a first line \"listening on ADDRESS:PORT\" (and \"listening for TLS on\n"
      "ADDRESS:PORT\"). Stops on SIGINT or SIGTERM; rereads the TLS certificate and\n"
      "key on SIGHUP.\n";
  return text;
}

}  // namespace kestrovia::server
