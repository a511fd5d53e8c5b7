/*
 * Checks which host names count as mail domains and how a domain is taken from an email address.
 * Both tests run a table of inputs and print the failing one.
 */
#include "mail/auth/domain_check.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

TEST(DomainCheck, ValidDomains) {
  struct Case {
    std::string host;
    bool valid;
  };
  // Surrounding spaces and trailing dots are ignored, so "..." ends up empty and fails. At least
  // one inner dot is needed, and uppercase is refused, not folded.
  const Case cases[] = {
      {"example.ch", true},
      {"mail.example.ch.", true},
      {"example.ch...", true},
      {"  example.ch  ", true},
      {"a-b.example.ch", true},
      {"1.2.3.999", true},                    // not an address: one part is too large
      {std::string(64, 'a') + ".ch", true},   // label length is not checked
      {std::string(250, 'a') + ".ch", true},  // 253 bytes
      {std::string(251, 'a') + ".ch", false},
      {"localhost", false},
      {".example.ch", false},
      {"example..ch", false},
      {"Example.ch", false},
      {"ex_ample.ch", false},
      {"-example.ch", false},
      {"example-.ch", false},
      {"192.168.1.1", false},
      {"127.1", false},  // short IPv4 forms that resolvers read as addresses
      {"0x7f.0.0.1", false},
      {"0177.0.0.1", false},
      {"", false},
      {"...", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_domain(c.host), c.valid) << c.host;
}

TEST(DomainCheck, EmailAddresses) {
  struct Case {
    std::string address;
    std::optional<std::string> domain;
  };
  // The address is trimmed and its domain lowercased, but a trailing dot stays. "@example.ch"
  // takes 11 bytes, so 243 more reach the limit of 254 and 244 exceed it. The domain must also
  // pass the host rules, which is why 127.1 fails.
  const Case cases[] = {
      {"  Anna@GMail.COM ", "gmail.com"},
      {"\"quoted\"@example.ch", "example.ch"},
      {"anna@example.ch.", "example.ch."},
      {"a@b@example.ch", std::nullopt},
      {"@example.ch", std::nullopt},
      {"anna@", std::nullopt},
      {"an na@example.ch", std::nullopt},
      {"an\u00A0na@example.ch", std::nullopt},
      {"an\x01na@example.ch", std::nullopt},
      {"anna.example.ch", std::nullopt},
      {"anna@127.1", std::nullopt},
      {std::string(243, 'a') + "@example.ch", "example.ch"},  // 254 bytes
      {std::string(244, 'a') + "@example.ch", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_email_domain(c.address), c.domain) << c.address;
}

}  // namespace
}  // namespace zx::mail
