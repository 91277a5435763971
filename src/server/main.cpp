// kestrovia-server: a chat server for Kestrovia clients.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
#include "server/credentials.h"
#include "server/listen_fds.h"
#include "server/log.h"
#include "server/reload_signal.h"
#include "server/server_platform.h"
#include "server/tls_context.h"

namespace {

constexpr std::string_view kProgram = "kestrovia-server";
// A certificate this close to its end is worth a line in the log at start
// and at each reload.
constexpr int kCertificateWarningDays = 30;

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

  // The certificate is read before anything listens, so that a missing or
  // mismatched file stops the start with a reason.
  std::unique_ptr<kestrovia::server::TlsContext> tls;
  if (command_line.tls_port) {
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    auto loaded = kestrovia::server::TlsContext::Load(
        kestrovia::server::CredentialOrFile(command_line.tls_cert, credentials),
        kestrovia::server::CredentialOrFile(command_line.tls_key, credentials));
    if (!loaded.context) {
      std::fprintf(stderr, "%s: cannot serve TLS: %s\n", kProgram.data(), loaded.error.c_str());
      return 1;
    }
    tls = std::move(loaded.context);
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
  // The TLS port is always the server's own, on the address of --listen,
  // also when the plain one came from the service manager.
  std::optional<asio::ip::tcp::endpoint> tls_endpoint;
  if (tls) {
    const asio::ip::tcp::endpoint wanted_tls(command_line.address, *command_line.tls_port);
    try {
      auto listening = kestrovia::server::Listen(io, wanted_tls, limits);
      tls_endpoint = listening.local_endpoint();
      server->AddTlsListener(std::move(listening), *tls);
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "%s: cannot listen on %s: %s\n", kProgram.data(), EndpointText(wanted_tls).c_str(),
                   error.code().message().c_str());
      return 1;
    }
  }
  kestrovia::server::ReloadSignal reload(io, [&] {
    if (!tls) return;
    const std::string before = tls->Fingerprint();
    if (const std::string error = tls->Reload(); !error.empty()) {
      log.Line("kept the TLS certificate SHA-256 " + tls->Fingerprint() + ": " + error);
    } else if (tls->Fingerprint() == before) {
      // Files that were not replaced, such as a service manager's copies
      // made at start.
      log.Line("the TLS certificate is unchanged (SHA-256 " + before + ")");
    } else {
      log.Line("reloaded the TLS certificate: SHA-256 " + tls->Fingerprint());
    }
    if (const std::string warning = tls->ExpiryWarning(kCertificateWarningDays); !warning.empty()) log.Line(warning);
  });
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& error, int) {
    if (error) return;
    log.Line("stopping");
    reload.Stop();
    server->Stop();
  });
  // Said once the signals are ours: whoever reads it may send SIGHUP or
  // SIGTERM at once, which would otherwise end the server unannounced.
  log.Line("listening on " + EndpointText(server->LocalEndpoint()));
  if (tls_endpoint) {
    log.Line("listening for TLS on " + EndpointText(*tls_endpoint) + " with the certificate SHA-256 " +
             tls->Fingerprint());
    if (const std::string warning = tls->ExpiryWarning(kCertificateWarningDays); !warning.empty()) log.Line(warning);
  }
  server->Start();
  io.run();
  return 0;
}
