// TLS with OpenSSL: the context through Asio's SSL support, and a stream
// over the non-blocking socket that waits for it as bare TCP does: it reads
// the socket itself, bounded as a plain read, and lets OpenSSL write it.
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <string_view>

#include <asio/ssl/context.hpp>
#include <asio/ssl/error.hpp>

#include "server/tls_context.h"
#include "server/token_bucket.h"

namespace kestrovia::server {
namespace {

using SslContext = std::shared_ptr<asio::ssl::context>;
// The context new handshakes use, which a reload replaces; shared by the
// listener and every stream that has not made its SSL object yet.
struct CurrentContext {
  SslContext context;
};

// The text of OpenSSL's latest error on this thread, for the user.
std::string LastSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A file that cannot be opened is named with the system's reason, which
// OpenSSL's own text buries.
std::string Unreadable(const std::string& what, const std::string& file) {
  std::FILE* handle = std::fopen(file.c_str(), "rb");
  if (!handle) return what + " " + file + ": " + std::strerror(errno);
  std::fclose(handle);
  return {};
}

std::string FingerprintOf(SSL_CTX* context) {
  X509* cert = SSL_CTX_get0_certificate(context);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), digest, &size) != 1) return {};
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += hex;
  }
  return text;
}

struct Made {
  SslContext context;
  std::string error;
};

Made MakeContext(const std::string& cert_file, const std::string& key_file) {
  if (auto error = Unreadable("certificate", cert_file); !error.empty()) return {nullptr, error};
  if (auto error = Unreadable("key", key_file); !error.empty()) return {nullptr, error};
  ERR_clear_error();
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  // TLS 1.2 and 1.3 with OpenSSL's default ciphers; a client cannot ask to
  // renegotiate, which would cost us a handshake's CPU each time it asked.
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The output queue keeps what a write did not take and offers it again
  // from wherever its front now is; an idle connection gives its buffers
  // back, so that thousands of them cost little.
  SSL_CTX_set_mode(native, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                               SSL_MODE_RELEASE_BUFFERS);
  // A chat connection lasts for hours and reconnects rarely: resumption
  // would buy little and cost a cached session per client, and tickets a
  // write per handshake.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(native, 0);
  // A server runs unattended: a key under a passphrase is refused at once,
  // never asked for on a terminal that may not be there (or that would
  // freeze a reload until someone typed).
  auto asked_for_passphrase = std::make_shared<bool>(false);
  context->set_password_callback([asked_for_passphrase](std::size_t, asio::ssl::context::password_purpose) {
    *asked_for_passphrase = true;
    return std::string();
  });
  if (SSL_CTX_use_certificate_chain_file(native, cert_file.c_str()) != 1) {
    return {nullptr, "certificate " + cert_file + ": no PEM certificate (" + LastSslError() + ")"};
  }
  const bool key_used = SSL_CTX_use_PrivateKey_file(native, key_file.c_str(), SSL_FILETYPE_PEM) == 1;
  if (*asked_for_passphrase) {
    ERR_clear_error();
    return {nullptr, "key " + key_file +
                         ": encrypted keys are not supported (store it without a passphrase, readable only by "
                         "the server)"};
  }
  if (!key_used) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      return {nullptr, "the key in " + key_file + " does not belong to the certificate in " + cert_file};
    }
    return {nullptr, "key " + key_file + ": no PEM private key (" + LastSslError() + ")"};
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    return {nullptr, "the key in " + key_file + " does not belong to the certificate in " + cert_file};
  }
  return {std::move(context), {}};
}

// KeyUpdates a client may send: a real one sends one after gigabytes, if
// ever; each costs a key derivation, so that a stream of them costs far
// more CPU than the same bytes of chat.
constexpr std::size_t kKeyUpdatesPerSecond = 1;
constexpr std::size_t kKeyUpdateBurst = 16;

// Why the stream ended a connection, for the log.
class StreamCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "TLS stream"; }
  std::string message(int) const override { return "sent TLS key updates faster than one a second"; }
};

asio::error_code KeyUpdateFlood() {
  static const StreamCategory category;
  return {1, category};
}

class TlsStream final : public ClientStream {
  // The most plain text one record carries.
  static constexpr std::size_t kRecordBytes = 16 * 1024;

 public:
  TlsStream(asio::ip::tcp::socket socket, std::shared_ptr<const CurrentContext> current)
      : ClientStream(std::move(socket)), current_(std::move(current)) {}
  ~TlsStream() override { SSL_free(ssl_); }

  Result Handshake(std::span<char> scratch) override {
    if (!ssl_) {
      // The SSL object (8 KB before any key) is made when the client's
      // first bytes are there: a connection that stays silent, a scan or a
      // crowd waiting for the registration timeout, costs none.
      Result first = ReadSocket(scratch);
      if (first.error) return first;
      if (!MakeSsl()) return {.bytes = 0, .error = asio::error::no_memory, .wait = Wait::kNone, .held = 0, .received = 0};
      BIO_write(input_, scratch.data(), static_cast<int>(first.received));
      Result step = HandshakeStep();
      step.received = first.received;
      return TakenThisTurn(step);
    }
    return Drive(scratch, [this] { return HandshakeStep(); });
  }

  Result ReadSome(std::span<char> into) override {
    return Drive(into, [this, into] {
      Result result;
      if (SSL_read_ex(ssl_, into.data(), into.size(), &result.bytes) == 1) return result;
      return Failed(0);
    });
  }

  Result WriteSome(std::span<const asio::const_buffer> buffers) override {
    // TLS has no gathering write: the turn's buffers go into one record, as
    // bare TCP sends them in one write, rather than a record (a header, a
    // MAC and a system call) for each. The copy is per thread, not per
    // connection: it is made again from the queue on each call.
    thread_local std::string joined;
    std::string_view bytes;
    if (buffers.empty()) return {};
    if (buffers.size() == 1 || buffers[0].size() >= kRecordBytes) {
      bytes = std::string_view(static_cast<const char*>(buffers[0].data()), buffers[0].size());
    } else {
      joined.clear();
      for (const asio::const_buffer& buffer : buffers) {
        joined.append(static_cast<const char*>(buffer.data()), std::min(buffer.size(), kRecordBytes - joined.size()));
        if (joined.size() == kRecordBytes) break;
      }
      bytes = joined;
    }
    if (bytes.empty()) return {};
    ERR_clear_error();
    Result result;
    if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &result.bytes) == 1) return result;
    // The record may sit in OpenSSL, which sends it on the next write
    // whatever that write offers: these bytes must be offered again.
    result = Failed(0);
    result.held = bytes.size();
    return result;
  }

  bool HasBuffered() const override { return ssl_ && (SSL_pending(ssl_) > 0 || BIO_ctrl_pending(input_) > 0); }

  void Shutdown() override {
    ERR_clear_error();
    if (ssl_ && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    ERR_clear_error();
  }

 private:
  // OpenSSL reads from memory that this stream fills from the socket, a
  // bounded amount at a time: left to read the socket itself, one SSL_read
  // or handshake step goes on for as long as the client keeps records
  // coming that carry no chat (KeyUpdates, a hello in 1-byte records), and
  // none of those bytes would reach the bounds on a client's input. It
  // writes to the socket itself.
  bool MakeSsl() {
    // The pair in force now, not at accept: a reload in between counts.
    context_ = current_->context;
    ssl_ = SSL_new(context_->native_handle());
    if (!ssl_) return false;
    BIO* output = BIO_new_socket(static_cast<int>(Socket().native_handle()), BIO_NOCLOSE);
    input_ = NewInput();
    if (!output || !input_) {
      BIO_free(output);
      BIO_free(input_);
      input_ = nullptr;
      return false;
    }
    SSL_set_bio(ssl_, input_, output);  // the SSL object owns both
    SSL_set_accept_state(ssl_);
    SSL_set_msg_callback(ssl_, &TlsStream::OnMessage);
    SSL_set_msg_callback_arg(ssl_, this);
    return true;
  }

  static BIO* NewInput() {
    BIO* input = BIO_new(BIO_s_mem());
    // Empty means "more to come", not the end: the socket says when it ends.
    if (input) BIO_set_mem_eof_return(input, -1);
    return input;
  }

  // One `step` of OpenSSL on what it holds; when that wants more, bytes off
  // the socket, at most `scratch.size()`, and the step once more.
  template <typename Step>
  Result Drive(std::span<char> scratch, Step step) {
    ERR_clear_error();
    Result result = Judged(step());
    if (result.error != asio::error::would_block || result.wait != Wait::kReadable) return result;
    Result taken = ReadSocket(scratch);
    if (taken.error) {
      if (taken.error == asio::error::would_block) ReleaseIdleInput();
      return taken;
    }
    BIO_write(input_, scratch.data(), static_cast<int>(taken.received));
    ERR_clear_error();
    result = Judged(step());
    result.received = taken.received;
    return TakenThisTurn(result);
  }

  // A step's result, or the end of a client that floods with KeyUpdates.
  Result Judged(Result result) const {
    if (!key_update_flood_) return result;
    result.error = KeyUpdateFlood();
    result.wait = Wait::kNone;
    return result;
  }

  static void OnMessage(int written, int, int content_type, const void* bytes, std::size_t size, SSL*, void* arg) {
    if (written || content_type != SSL3_RT_HANDSHAKE || size == 0) return;
    if (*static_cast<const unsigned char*>(bytes) != SSL3_MT_KEY_UPDATE) return;
    auto* self = static_cast<TlsStream*>(arg);
    if (!self->key_updates_.TryTake(TokenBucket::Clock::now())) self->key_update_flood_ = true;
  }

  Result HandshakeStep() {
    const int ret = SSL_do_handshake(ssl_);
    return ret == 1 ? Result{} : Failed(ret);
  }

  // Bytes off the socket into `scratch`: would_block with a wait when there
  // are none, eof when the client has hung up.
  Result ReadSocket(std::span<char> scratch) {
    Result result;
    result.received = Socket().read_some(asio::buffer(scratch.data(), scratch.size()), result.error);
    if (result.error == asio::error::would_block) result.wait = Wait::kReadable;
    return result;
  }

  // Bytes were taken this turn and OpenSSL wants more: the socket may hold
  // them already, so the next try comes in a later turn, after everybody
  // else's, rather than on the socket's word.
  static Result TakenThisTurn(Result result) {
    if (result.error == asio::error::would_block && result.wait == Wait::kReadable) result.wait = Wait::kNone;
    return result;
  }

  // An idle connection gives back the memory its largest read took.
  void ReleaseIdleInput() {
    BUF_MEM* memory = nullptr;
    if (BIO_ctrl_pending(input_) != 0 || BIO_get_mem_ptr(input_, &memory) != 1 || !memory || memory->max == 0) return;
    BIO* fresh = NewInput();
    if (!fresh) return;
    SSL_set0_rbio(ssl_, fresh);  // frees the old one
    input_ = fresh;
  }

  Result Failed(int ret) {
    Result result;
    switch (SSL_get_error(ssl_, ret)) {
      case SSL_ERROR_WANT_READ:
        result.error = asio::error::would_block;
        result.wait = Wait::kReadable;
        break;
      case SSL_ERROR_WANT_WRITE:
        result.error = asio::error::would_block;
        result.wait = Wait::kWritable;
        break;
      case SSL_ERROR_ZERO_RETURN:
        result.error = asio::error::eof;
        break;
      case SSL_ERROR_SYSCALL:
        result.error = errno != 0 ? asio::error_code(errno, asio::system_category()) : asio::error::eof;
        break;
      default: {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        // A client that just hangs up mid-record is a client gone.
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          result.error = asio::error::eof;
        } else {
          result.error = asio::error_code(static_cast<int>(code), asio::error::get_ssl_category());
        }
      }
    }
    return result;
  }

  std::shared_ptr<const CurrentContext> current_;
  SslContext context_;  // the one the SSL object was made with, reloaded or not
  SSL* ssl_ = nullptr;    // made with the client's first bytes
  BIO* input_ = nullptr;  // what was read off the socket, owned by ssl_
  TokenBucket key_updates_{kKeyUpdatesPerSecond, kKeyUpdateBurst, TokenBucket::Clock::now()};
  bool key_update_flood_ = false;
};

}  // namespace

struct TlsContext::Impl {
  std::string cert_file;
  std::string key_file;
  std::shared_ptr<CurrentContext> current = std::make_shared<CurrentContext>();
  std::string fingerprint;
};

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsContext::~TlsContext() = default;

TlsContext::Loaded TlsContext::Load(const std::string& cert_file, const std::string& key_file) {
  Made made = MakeContext(cert_file, key_file);
  if (!made.context) return {.context = nullptr, .error = std::move(made.error)};
  auto impl = std::make_unique<Impl>();
  impl->cert_file = cert_file;
  impl->key_file = key_file;
  impl->fingerprint = FingerprintOf(made.context->native_handle());
  impl->current->context = std::move(made.context);
  return {.context = std::unique_ptr<TlsContext>(new TlsContext(std::move(impl))), .error = {}};
}

std::string TlsContext::Reload() {
  Made made = MakeContext(impl_->cert_file, impl_->key_file);
  if (!made.context) return made.error;
  impl_->fingerprint = FingerprintOf(made.context->native_handle());
  impl_->current->context = std::move(made.context);
  return {};
}

std::unique_ptr<ClientStream> TlsContext::Wrap(asio::ip::tcp::socket socket) {
  return std::make_unique<TlsStream>(std::move(socket), impl_->current);
}

const std::string& TlsContext::Fingerprint() const { return impl_->fingerprint; }

std::string TlsContext::ExpiryWarning(int days) const {
  const X509* cert = SSL_CTX_get0_certificate(impl_->current->context->native_handle());
  if (!cert) return {};
  const ASN1_TIME* not_after = X509_get0_notAfter(cert);
  int days_left = 0, seconds_left = 0;
  if (ASN1_TIME_diff(&days_left, &seconds_left, nullptr, not_after) != 1) return {};
  std::tm until{};
  char date[32] = "?";
  if (ASN1_TIME_to_tm(not_after, &until) == 1) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &until);
  if (days_left < 0 || seconds_left < 0) {
    return "the TLS certificate expired on " + std::string(date) + ": clients will refuse it; replace it";
  }
  if (days_left >= days) return {};
  const std::string within = days_left == 0 ? "within a day" : "in " + std::to_string(days_left) + " days";
  return "the TLS certificate expires on " + std::string(date) + ", " + within + ": replace it soon";
}

}  // namespace kestrovia::server
