// Starting a Google or Microsoft sign-in in the system browser, and which providers can sign in.
#include <string>

#include "mail/auth/oauth_client.hpp"
#include "mail/auth/oauth_flow.hpp"
#include "mail/auth/oauth_request.hpp"
#include "mail/commands/account_commands.hpp"
#include "mail/records/command_results.hpp"
#include "mail/records/oauth_provider.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kBrowserOpenedText =
    "Validez la connexion dans votre navigateur systeme : Zerbanix Mail basculera automatiquement.";

// Any provider other than Google gets the Microsoft text, so a further enum value would need its
// own case here.
std::string_view not_configured_text(OAuthProvider provider) {
  return provider == OAuthProvider::Google
             ? "La connexion Google en 1 clic arrive dans la mise a jour v2.0.1. Vous pouvez deja connecter "
               "Gmail avec un mot de passe d'application Google."
             : "Microsoft exige la connexion securisee OAuth2 en 1 clic, qui arrive dans la mise a jour "
               "v2.0.1 "
               "de Zerbanix Mail.";
}

// Returns the std::unexpected itself rather than a CommandResult, so a caller can hand it straight
// back; the prefix tells which step failed.
std::unexpected<CommandError> internal(std::string_view prefix, const OAuthLoopbackError& error) {
  return std::unexpected(internal_error(std::string(prefix) + fmt_oauth_error_debug(error)));
}

}  // namespace

// Runs the checks that need no resource first, then binds the port, builds the request and URL,
// opens the browser and last hands everything to the login flow. A successful answer means only
// that the sign-in has started, not that it succeeded.
CommandResult start_oauth2_flow_command(CommandContext& context) {
  const auto provider = parse_oauth_provider(context.args.text("provider"));
  if (!provider)
    return std::unexpected(
        new_command_error(kValidation, "Fournisseur OAuth2 inconnu (google ou microsoft).", false));
  auto client_id = oauth_client_id(*provider);
  if (!client_id)
    return std::unexpected(
        new_command_error(kOauthNotConfigured, std::string(not_configured_text(*provider)), false));

  // From here on every failure releases the listener, which closes its port, before answering.
  auto listener = bind_loopback_listener();
  if (!listener) return internal("Ouverture port loopback impossible : ", listener.error());
  // The request is built from the port actually bound, so the listener has to exist first.
  auto request = prepare_oauth_request(*provider, listener->port());
  if (!request) return internal("Initialisation PKCE impossible : ", request.error());
  const auto hint = context.args.opt_text("email_hint");
  auto url = build_authorization_url(*request, *client_id, oauth_scopes(*provider), hint);
  if (!url) return internal("Construction URL OAuth2 impossible : ", url.error());
  // The flow is spawned only after the browser has opened, so a failure here leaves no login
  // waiting.
  if (auto opened = context.app->open_url(*url); !opened)
    return std::unexpected(internal_error("Ouverture navigateur systeme echouee : " + opened.error()));

  // Built before the spawn because the login below moves redirect_uri out of the request; reading
  // it afterwards would give a moved-from string.
  const OAuthStartResultDto answer{true, *url, request->redirect_uri, std::string(kBrowserOpenedText),
                                   std::nullopt};
  spawn_oauth_flow(
      *context.state, context.app,
      OAuthLogin{*provider, std::move(*client_id), std::move(request->redirect_uri),
                 std::move(request->state), std::move(request->code_verifier), std::move(*listener), hint});
  return serialize_oauth_start_result(answer);
}

// Uses neither arguments nor state: the readiness flags are the whole answer.
CommandResult oauth_status_command(CommandContext& /*context*/) {
  const OAuthReadiness readiness = oauth_readiness();
  return serialize_oauth_status(OAuthStatusDto{readiness.google, readiness.microsoft});
}

}  // namespace zx::mail
