#pragma once
// The error of an OAuth2 login (listener, callback, token exchange) and of an access-token refresh.
// Callers show it inside French messages in its debug text form ("StateMismatch",
// "Io(\"...\")", "ProviderError { code: \"...\", description: None }").
#include <optional>
#include <string>

namespace zx::mail {

struct OAuthLoopbackError {
  enum class Kind {
    InvalidPort,
    EmptyClientId,
    Entropy,
    RequestTooLarge,
    InvalidHttpRequest,
    WrongMethod,
    WrongPath,
    MissingState,
    StateMismatch,
    ProviderError,
    MissingCode,
    Io,
  };

  Kind kind;
  std::string text;                        // Entropy, Io: the cause. ProviderError: the provider's code.
  std::optional<std::string> description;  // ProviderError only

  static OAuthLoopbackError of(Kind kind) { return {kind, {}, std::nullopt}; }
  static OAuthLoopbackError io(std::string cause) { return {Kind::Io, std::move(cause), std::nullopt}; }
  static OAuthLoopbackError provider(std::string code, std::optional<std::string> description) {
    return {Kind::ProviderError, std::move(code), std::move(description)};
  }

  bool operator==(const OAuthLoopbackError&) const = default;
};

std::string fmt_oauth_error_debug(const OAuthLoopbackError& error);

}  // namespace zx::mail
