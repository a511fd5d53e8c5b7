// Which connection failures ask the user to sign in again: a refused password or OAuth2 session, never
// a server that is out of reach, unavailable, refusing STARTTLS, or gone before it gave its verdict.
#include "mail/sync/account_sync.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

TEST(AccountStatusTest, RefusalsAndOauthFailuresNeedTheUserNetworkFailuresDoNot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : x).",
       "reauth_required"},
      {"Authentification OAuth2 IMAP refusee (reconnexion requise) : x", "reauth_required"},
      {"Delai d'authentification IMAP depasse.", "offline"},
      {"Connexion IMAP perdue pendant l'authentification : connexion fermee par le serveur", "offline"},
      {"Le serveur IMAP h:143 a refuse STARTTLS (chiffrement obligatoire) : x", "offline"},
      {"Serveur IMAP indisponible : Maintenance du serveur", "offline"},
      {"Connexion TCP impossible vers h:993 : Connection refused", "offline"},
      {"Delai de connexion depasse vers h:993.", "offline"},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(status_after_connect_failure(text), status) << text;
}

}  // namespace
}  // namespace zx::mail
