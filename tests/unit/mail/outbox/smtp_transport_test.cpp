/*
 * Checks build_smtp_transport by its result alone: bad input must come back as an error with an
 * exact French text, good input as a transport whose getters are read back. The two helpers supply
 * the login, and its kind decides which mechanisms the transport offers. The refusal tests run
 * from the plain host and port check to the stricter server name check, in the order the builder
 * applies them.
 */
#include "mail/outbox/smtp_transport.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

LoginCredential password_login() {
  return PasswordLogin{"me", core::SecretString("pw")};
}
LoginCredential oauth_login() {
  return OAuth2Login{"me@gmail.com", core::SecretString("tok")};
}

TEST(BuildSmtpTransportTest, RefusesBlankHostOrPortZeroBeforeAnyTlsWork) {
  // The last row has both a bad name and port 0, and the expected text is the one for host or
  // port, so that check must run before the server name check. U+3000 counts as blank too.
  for (const auto& [host, port] : std::vector<std::pair<std::string, std::uint16_t>>{
           {"", 465}, {" \t\u3000", 465}, {"smtp.x.ch", 0}, {"not a host!", 0}}) {
    const auto transport =
        build_smtp_transport(host, port, core::ConnectionSecurity::ImplicitTls, password_login());
    ASSERT_FALSE(transport) << host;
    EXPECT_EQ(transport.error(), "Serveur ou port SMTP invalide.");
  }
}

TEST(BuildSmtpTransportTest, RefusesHostThatIsNoTlsServerName) {
  for (const std::string host : {"not a host!", "smtp..x.ch", "-smtp.x.ch", "sm\u00fctp.ch", "[::1]"}) {
    // The host is passed with spaces around it, yet the expected message holds it bare: trimming
    // comes before both the check and the message.
    const auto transport =
        build_smtp_transport(" " + host + " ", 587, core::ConnectionSecurity::StartTls, password_login());
    ASSERT_FALSE(transport) << host;
    EXPECT_EQ(transport.error(), "Parametres TLS SMTP invalides pour " + host + " : nom de serveur invalide");
  }
}

TEST(BuildSmtpTransportTest, SetsServerModeMechanismsAndTimeout) {
  const auto wrapper = build_smtp_transport("  smtp.zerbanix.ch ", 465, core::ConnectionSecurity::ImplicitTls,
                                            password_login());
  ASSERT_TRUE(wrapper) << wrapper.error();
  EXPECT_EQ(wrapper->server(), "smtp.zerbanix.ch");
  EXPECT_EQ(wrapper->port(), 465);
  EXPECT_EQ(wrapper->tls_mode(), SmtpTlsMode::Wrapper);
  EXPECT_EQ(wrapper->username(), "me");
  // Vector equality also fixes the order: Plain comes before Login.
  EXPECT_EQ(wrapper->mechanisms(), (std::vector{SmtpMechanism::Plain, SmtpMechanism::Login}));
  EXPECT_EQ(wrapper->timeout(), std::chrono::seconds(20));

  // A bare IPv6 address is accepted as server name, while the bracketed form is refused above.
  const auto starttls =
      build_smtp_transport("2001:db8::25", 587, core::ConnectionSecurity::StartTls, oauth_login());
  ASSERT_TRUE(starttls) << starttls.error();
  EXPECT_EQ(starttls->tls_mode(), SmtpTlsMode::RequiredStartTls);
  EXPECT_EQ(starttls->mechanisms(), std::vector{SmtpMechanism::XOAuth2});
}

}  // namespace
}  // namespace zx::mail
