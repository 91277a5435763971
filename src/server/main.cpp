// kestrovia-server: a chat server for Kestrovia clients.
#include <csignal>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "kestrovia_version.h"
#include "server/chat_server.h"
#include "server/command_line.h"
#include "server/listen_fds.h"
#include "server/log.h"
#include "server/server_platform.h"

namespace {

constexpr std::string_view kProgram = "kestrovia-server";

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  std::ostringstream out;
  out << endpoint;
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  using kestrovia::server::CommandLine;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const CommandLine command_line = kestrovia::server::ParseCommandLine(args);
  if (command_line.action == CommandLine::Action::kHelp) {
    std::fputs(kestrovia::server::UsageText(kProgram).c_str(), stdout);
    return 0;
  }
  if (command_line.action == CommandLine::Action::kVersion) {
    std::printf("%s %s\n", kProgram.data(), kestrovia::kVersion);
    return 0;
  }
  if (command_line.action == CommandLine::Action::kError) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram.data(), command_line.error.c_str(), kProgram.data());
    return 2;
  }

  kestrovia::server::Limits limits = command_line.limits;
  const std::size_t descriptors = kestrovia::server::PrepareProcess();
  if (limits.max_clients == 0) {
    limits.max_clients = descriptors > 2 * kestrovia::server::kReservedDescriptors
                             ? descriptors - kestrovia::server::kReservedDescriptors
                             : descriptors / 2;
  }

  kestrovia::server::Log log(stderr);
  asio::io_context io(1);
  const asio::ip::tcp::endpoint wanted(command_line.address, command_line.port);
  std::optional<kestrovia::server::ChatServer> server;
  // A socket from the service manager decides address and port.
  const auto inherited = kestrovia::server::TakeInheritedListener();
  if (!inherited.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram.data(), inherited.error.c_str());
    return 1;
  }
  try {
    if (inherited.fd) {
      server.emplace(io, kestrovia::server::AdoptListener(io, *inherited.fd), limits, log);
    } else {
      server.emplace(io, wanted, limits, log);
    }
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "%s: cannot listen on %s: %s\n", kProgram.data(), EndpointText(wanted).c_str(),
                 error.code().message().c_str());
    return 1;
  }
  log.Line("listening on " + EndpointText(server->LocalEndpoint()));

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& error, int) {
    if (error) return;
    log.Line("stopping");
    server->Stop();
  });
  server->Start();
  io.run();
  return 0;
}
