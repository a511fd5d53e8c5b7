#pragma once
// The one source of random bytes for secrets (vault keys and nonces, OAuth2 state and PKCE verifier).
// Unlike `random_fill`, a failing source is reported to the caller, who then writes nothing.
#include <expected>
#include <span>

#include "core/vault_error.hpp"

namespace zx::core {

// Fills `out` from the system's cryptographic generator; failure gives
// Crypto("generation aleatoire OS indisponible").
std::expected<void, VaultError> fill_random(std::span<unsigned char> out);

}  // namespace zx::core
