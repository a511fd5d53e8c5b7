/*
 * Renders a login error as its debug text: the bare kind name, or the kind with its quoted payload
 * for Entropy, Io and ProviderError. The text ends up inside messages shown to the user, so
 * changing a string here changes what they read.
 */
#include "mail/auth/oauth_error.hpp"

#include "core/text.hpp"

namespace zx::mail {

std::string fmt_oauth_error_debug(const OAuthLoopbackError& error) {
  using K = OAuthLoopbackError::Kind;
  switch (error.kind) {
    case K::InvalidPort:
      return "InvalidPort";
    case K::EmptyClientId:
      return "EmptyClientId";
    case K::Entropy:
      return "Entropy(" + core::debug_quoted(error.text) + ")";
    case K::RequestTooLarge:
      return "RequestTooLarge";
    case K::InvalidHttpRequest:
      return "InvalidHttpRequest";
    case K::WrongMethod:
      return "WrongMethod";
    case K::WrongPath:
      return "WrongPath";
    case K::MissingState:
      return "MissingState";
    case K::StateMismatch:
      return "StateMismatch";
    case K::ProviderError: {
      // An absent description prints as None, a present one as Some("...") with its text quoted.
      const std::string description =
          error.description ? "Some(" + core::debug_quoted(*error.description) + ")" : std::string("None");
      return "ProviderError { code: " + core::debug_quoted(error.text) + ", description: " + description +
             " }";
    }
    case K::MissingCode:
      return "MissingCode";
    case K::Io:
      return "Io(" + core::debug_quoted(error.text) + ")";
  }
  // Reached only when the kind holds a value outside the enumerators.
  return "Io(" + core::debug_quoted(error.text) + ")";
}

}  // namespace zx::mail
