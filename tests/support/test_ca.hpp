#pragma once
// A certificate authority made at test time, and one server certificate it signs, so that TLS peers
// of the tests are verified exactly as real servers are.
#include <filesystem>
#include <string>
#include <vector>

namespace zx::test {

struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
  std::filesystem::path ca_file;  // ca_pem written to a file, for clients that take a CA file
};

// A fresh CA (P-256) and a server certificate for `dns_names` and `ip_addresses`, valid from an hour
// ago for a day. The CA file is written under `dir`.
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names,
                                        const std::vector<std::string>& ip_addresses,
                                        const std::filesystem::path& dir);

}  // namespace zx::test
