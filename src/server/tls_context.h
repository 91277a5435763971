#pragma once
// The TLS listener's certificate and key, and the streams made with them.
// Built with OpenSSL through Asio (tls_context_openssl.cpp), or without TLS
// where the system has no OpenSSL (tls_context_none.cpp: Load says so).
#include <memory>
#include <string>

#include <asio/ip/tcp.hpp>

#include "server/client_stream.h"

namespace kestrovia::server {

class TlsContext {
 public:
  struct Loaded;
  // Reads the certificate chain and its private key (PEM; both may be in
  // one file) and checks that they belong together.
  static Loaded Load(const std::string& cert_file, const std::string& key_file);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Reads the same files again. Handshakes that begin from now on use what
  // was read, on connections accepted before too; streams
  // that began keep theirs. Returns why the old pair stays, empty when the
  // new one took its place.
  std::string Reload();
  // A stream that starts with the server's side of a handshake.
  std::unique_ptr<ClientStream> Wrap(asio::ip::tcp::socket socket);
  // The SHA-256 fingerprint of the certificate in use, as "AB:CD:...".
  const std::string& Fingerprint() const;
  // A warning when the certificate in use has expired or expires within
  // `days` days (clients refuse an expired one); empty while it is good.
  std::string ExpiryWarning(int days) const;

 private:
  struct Impl;
  explicit TlsContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct TlsContext::Loaded {
  std::unique_ptr<TlsContext> context;
  std::string error;  // why there is none, for the user
};

}  // namespace kestrovia::server
