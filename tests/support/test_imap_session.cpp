/*
 * Connects with the test CA as the trusted file, turns a failed connection or login into an
 * exception carrying the client's message, and moves the open session out to the caller.
 */
#include "support/test_imap_session.hpp"

#include <stdexcept>

#include "mail/imap/imap_connect.hpp"

namespace zx::test {

mail::ImapSession signed_in_session(std::uint16_t port, const TestCertificates& certificates,
                                    const std::string& user, const std::string& password) {
  mail::ImapConnectOptions options;
  options.ca_file = certificates.ca_file.string();
  auto session = mail::imap_connect("localhost", port, core::ConnectionSecurity::ImplicitTls,
                                    mail::PasswordLogin{user, core::SecretString(password)}, options);
  if (!session) throw std::runtime_error(session.error().message);
  return std::move(*session);
}

}  // namespace zx::test
