/*
 * Turns a VaultError into the French text shown to users, picking the wording by kind and
 * appending the detail only for the kinds that carry one.
 */
#include "core/vault_error.hpp"

namespace zx::core {

std::string fmt_vault_error(const VaultError& error) {
  switch (error.kind) {
    case VaultError::Kind::InvalidKey:
      return "cle de secret invalide : " + error.detail;
    case VaultError::Kind::Crypto:
      return "erreur cryptographique : " + error.detail;
    case VaultError::Kind::Corrupted:
      return "coffre corrompu ou altere";
    case VaultError::Kind::Serialization:
      return "erreur de serialisation du coffre : " + error.detail;
    case VaultError::Kind::CredentialStore:
      return "erreur trousseau OS : " + error.detail;
    case VaultError::Kind::File:
      return "erreur fichier : " + error.detail;
    case VaultError::Kind::LockPoisoned:
      return "verrou interne du coffre empoisonne";
  }
  // Reached only if kind holds a value outside the enumeration, since each enumerator returns
  // above.
  return "coffre corrompu ou altere";
}

}  // namespace zx::core
