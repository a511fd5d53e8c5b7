#pragma once
// A session signed in with a password over implicit TLS on 127.0.0.1 (a test Dovecot, or a relay in front
// of it), trusting the test CA: the few lines every real-server test of the wire otherwise writes again.
// Throws when it cannot sign in (a broken test machine, not a test outcome).
#include <cstdint>
#include <string>

#include "mail/imap/imap_session.hpp"
#include "support/test_ca.hpp"

namespace zx::test {

mail::ImapSession signed_in_session(std::uint16_t port, const TestCertificates& certificates,
                                    const std::string& user, const std::string& password);

}  // namespace zx::test
