#include "mail/auth/oauth_error.hpp"

#include "mail/auth/debug_text.hpp"

namespace zx::mail {

std::string fmt_oauth_error_debug(const OAuthLoopbackError& error) {
  using K = OAuthLoopbackError::Kind;
  switch (error.kind) {
    case K::InvalidPort:
      return "InvalidPort";
    case K::EmptyClientId:
      return "EmptyClientId";
    case K::Entropy:
      return "Entropy(" + debug_quoted(error.text) + ")";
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
      const std::string description =
          error.description ? "Some(" + debug_quoted(*error.description) + ")" : std::string("None");
      return "ProviderError { code: " + debug_quoted(error.text) + ", description: " + description + " }";
    }
    case K::MissingCode:
      return "MissingCode";
    case K::Io:
      return "Io(" + debug_quoted(error.text) + ")";
  }
  return "Io(" + debug_quoted(error.text) + ")";
}

}  // namespace zx::mail
