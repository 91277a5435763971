#pragma once
// A server's TLS files in a temp folder of their own, and the TLS port the
// server says it listens on.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/server_process.h"
#include "test_certificate.h"

namespace kestrovia::server::testing {

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class CertificateFolder {
 public:
  CertificateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrovia-tls-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
  }
  ~CertificateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  CertificateFolder(const CertificateFolder&) = delete;
  CertificateFolder& operator=(const CertificateFolder&) = delete;

  std::filesystem::path Path(std::string_view name) const { return dir_ / name; }
  // Writes a fresh certificate and key as cert.pem and key.pem.
  TestCertificate Install(std::string_view common_name) const {
    TestCertificate made = MakeTestCertificate(common_name);
    WriteFile(Path("cert.pem"), made.cert_pem);
    WriteFile(Path("key.pem"), made.key_pem);
    return made;
  }
  // The options that serve TLS on a system-chosen port with those files.
  std::vector<std::string> ServerArgs() const {
    return {"--tls-port", "0", "--tls-cert", Path("cert.pem"), "--tls-key", Path("key.pem")};
  }

 private:
  std::filesystem::path dir_;
};

// The port of the server's TLS line in its log, once it is there; 0 when
// it never came.
inline std::uint16_t TlsPortOf(const ServerProcess& server) {
  if (!server.WaitForLog(" with the certificate SHA-256 ")) return 0;
  const std::string log = server.LogText();
  const std::string marker = "listening for TLS on 127.0.0.1:";
  const auto at = log.find(marker);
  return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoul(log.substr(at + marker.size())));
}

}  // namespace kestrovia::server::testing
