/*
 * Builds a self-signed certificate in memory with OpenSSL and returns it as PEM text with its key,
 * plain and encrypted, and its fingerprint. The fields are filled in first, then signed, then
 * written out, and the steps passed to Check throw on failure. The smart pointers free the key,
 * certificate, extension and BIO on such a throw too. TlsClient takes its peer's fingerprint
 * through the same function, so the two texts compare directly.
 */
#include "test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kestrovia::server::testing {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making a test certificate: ") + what);
}

// The data pointer leads into the BIO's own buffer, which has no closing NUL, so the text is
// copied by length before the BIO is freed.
std::string Pem(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Bytes 0x0A 0xFF would read "0A:FF"; the 32 bytes of SHA-256 give 95 characters.
std::string FingerprintOfDer(const unsigned char* der, int size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Check(EVP_Digest(der, static_cast<std::size_t>(size), digest, &length, EVP_sha256(), nullptr) == 1, "digest");
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", digest[i]);
    if (i > 0) text += ':';
    text += hex;
  }
  return text;
}

TestCertificate MakeTestCertificate(std::string_view common_name, int days_left) {
  // EVP_EC_gen's own cast of a literal to char* is an error under clang's
  // -Wcast-qual (the fuzz build); its variadic call takes a mutable name.
  char curve[] = "P-256";
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
  Check(key != nullptr, "key");
  Cert cert(X509_new());
  Check(cert != nullptr, "certificate");
  // Versions count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the serial fits in 16 DER bytes without a leading zero.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // For -1 it runs from two days ago to one day ago; a start an hour ago would fall after the end.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), days_left < 0 ? (days_left - 1) * 24L * 3600 : -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days_left * 24L * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The -1 length below makes OpenSSL look for a NUL, which a string_view need not have.
  const std::string cn(common_name);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  Extension san(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1"));
  Check(san && X509_add_ext(cert.get(), san.get(), -1) == 1, "subjectAltName");
  // Signed last, since the signature covers all the fields above. Success returns the signature's
  // length, not 1.
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

  TestCertificate result;
  result.cert_pem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  result.key_pem = Pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  result.encrypted_key_pem = Pem([&](BIO* bio) {
    static char passphrase[] = "test";
    return PEM_write_bio_PrivateKey(bio, key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, passphrase);
  });
  // A null pointer makes i2d_X509 allocate the buffer, which is ours to free.
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert.get(), &der);
  Check(size > 0, "DER");
  result.fingerprint = FingerprintOfDer(der, size);
  OPENSSL_free(der);
  return result;
}

}  // namespace kestrovia::server::testing
