// The ports the connection test tries, and which failures read as a refused login.
#include <gtest/gtest.h>

#include "mail/imap/connection_test.hpp"

namespace zx::mail {
namespace {

using core::ConnectionSecurity;
constexpr auto Tls = ConnectionSecurity::ImplicitTls;
constexpr auto Start = ConnectionSecurity::StartTls;
using List = std::vector<Candidate>;

TEST(ConnectionCandidatesTest, TypedPairFirstThenTheStandardOnesWithoutRepeats) {
  struct Case {
    Candidate typed;
    List imap, smtp;
  };
  // A candidate is a port with its security, and repeats are judged on the pair. Typing 993 with
  // ImplicitTls leaves one 993 entry in the IMAP list, while 993 with StartTls keeps both, since
  // they are different attempts. The typed pair stays first even when its port is 0 or belongs to
  // the other protocol.
  const std::vector<Case> cases = {
      {{993, Tls}, {{993, Tls}, {143, Start}}, {{993, Tls}, {465, Tls}, {587, Start}}},
      {{143, Start}, {{143, Start}, {993, Tls}}, {{143, Start}, {465, Tls}, {587, Start}}},
      {{993, Start}, {{993, Start}, {993, Tls}, {143, Start}}, {{993, Start}, {465, Tls}, {587, Start}}},
      {{0, Tls}, {{0, Tls}, {993, Tls}, {143, Start}}, {{0, Tls}, {465, Tls}, {587, Start}}},
      {{587, Start}, {{587, Start}, {993, Tls}, {143, Start}}, {{587, Start}, {465, Tls}}},
      {{465, Tls}, {{465, Tls}, {993, Tls}, {143, Start}}, {{465, Tls}, {587, Start}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.first);
    EXPECT_EQ(imap_test_candidates(c.typed.first, c.typed.second), c.imap);
    EXPECT_EQ(smtp_test_candidates(c.typed.first, c.typed.second), c.smtp);
  }
}

TEST(ConnectionCandidatesTest, RefusedLoginsAreRecognisedWhateverTheirCase) {
  // The SMTP code 535 counts when a space or a hyphen follows it, but "5350 bytes" must not match.
  // The word "refuse" alone is not enough either: a server that refuses STARTTLS has not refused
  // the login.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
       "[AUTHENTICATIONFAILED]).",
       true},
      {"Authentification OAuth2 IMAP refusee (reconnexion requise) : x", true},
      {"Connexion SMTP echouee vers h:587 : 535 5.7.8 Authentication credentials invalid", true},
      {"Connexion SMTP echouee vers h:587 : 535-5.7.8 Username and Password not accepted", true},
      {"LOGIN FAILED", true},
      {"Invalid Credentials (Failure)", true},
      {"Please use an Application-Specific Password", true},
      {"Delai de connexion depasse vers h:993.", false},
      {"Connexion SMTP echouee vers h:587 : 5350 bytes", false},
      {"Le serveur IMAP h:143 a refuse STARTTLS (chiffrement obligatoire) : x", false},
  };
  // The text is printed on failure, because the loop would not otherwise show which message was
  // misread.
  for (const auto& [text, refused] : cases) EXPECT_EQ(classify_auth_failure(text), refused) << text;
}

}  // namespace
}  // namespace zx::mail
