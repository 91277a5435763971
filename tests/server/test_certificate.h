#pragma once
// Self-signed certificates made when a test runs, so that no private key
// is ever kept in the tree.
#include <string>
#include <string_view>

namespace kestrovia::server::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
  std::string encrypted_key_pem;  // the same key under the passphrase "test"
  std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:..."
};

// A fresh P-256 key and a certificate for 127.0.0.1 with `common_name`,
// valid from an hour ago for `days_left` days (< 0: expired that long ago).
TestCertificate MakeTestCertificate(std::string_view common_name, int days_left = 365);

// The SHA-256 fingerprint of a DER certificate, as the server logs it.
std::string FingerprintOfDer(const unsigned char* der, int size);

}  // namespace kestrovia::server::testing
