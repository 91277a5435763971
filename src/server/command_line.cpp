#include "server/command_line.h"

#include <charconv>
#include <optional>

namespace kestrovia::server {
namespace {

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

CommandLine Fail(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::kError;
  result.error = std::move(error);
  return result;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  CommandLine result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> value;
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "--help" || name == "-h") {
      if (value) return Fail("option '--help' takes no value");
      result.action = CommandLine::Action::kHelp;
      return result;
    }
    if (name == "--version") {
      if (value) return Fail("option '--version' takes no value");
      result.action = CommandLine::Action::kVersion;
      return result;
    }
    if (name != "--listen" && name != "--port") {
      if (name.starts_with("-")) return Fail("unknown option '" + std::string(name) + "'");
      return Fail("unexpected argument '" + std::string(name) + "'");
    }
    if (!value) {
      if (i + 1 == args.size()) return Fail("option '" + std::string(name) + "' needs a value");
      value = args[++i];
    }
    if (name == "--listen") {
      asio::error_code ec;
      result.address = asio::ip::make_address(std::string(*value), ec);
      if (ec) return Fail("bad address '" + std::string(*value) + "': expected an IPv4 or IPv6 address");
    } else {
      const auto port = ParsePort(*value);
      if (!port) return Fail("bad port '" + std::string(*value) + "': expected a number from 0 to 65535");
      result.port = *port;
    }
  }
  return result;
}

std::string UsageText(std::string_view program) {
  std::string text = "Usage: ";
  text += program;
  text +=
      " [--listen ADDRESS] [--port N]\n"
      "A chat server for Kestrovia clients.\n"
      "\n"
      "  --listen ADDRESS  IPv4 or IPv6 address to listen on (default 127.0.0.1;\n"
      "                    0.0.0.0 or :: for every interface)\n"
      "  --port N          TCP port, 0 to 65535 (default 4555; 0 lets the system\n"
      "                    pick a free port)\n"
      "  --help            show this help and exit\n"
      "  --version         show the version and exit\n"
      "\n"
      "Logs each connection, identification and disconnection to standard error,\n"
      "after a first line \"listening on ADDRESS:PORT\". Stops on SIGINT or SIGTERM.\n";
  return text;
}

}  // namespace kestrovia::server
