// The build for a system without OpenSSL: no TLS listener.
#include "server/tls_context.h"

namespace kestrovia::server {

struct TlsContext::Impl {
  std::string fingerprint;
};

// The constructor is private and Load never calls it, so no TlsContext comes to exist in this
// build; the members below only complete the class.
TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsContext::~TlsContext() = default;

TlsContext::Loaded TlsContext::Load(const std::string&, const std::string&) {
  return {.context = nullptr, .error = "built without TLS"};
}

std::string TlsContext::Reload() { return "built without TLS"; }

// The stream would carry bare TCP, with no handshake and no encryption.
std::unique_ptr<ClientStream> TlsContext::Wrap(asio::ip::tcp::socket socket) { return PlainStream(std::move(socket)); }

const std::string& TlsContext::Fingerprint() const { return impl_->fingerprint; }

std::string TlsContext::ExpiryWarning(int) const { return {}; }

}  // namespace kestrovia::server
