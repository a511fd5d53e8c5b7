#pragma once
// The errors of the credential vault. Their texts are shown to users inside longer French messages,
// so no variant ever carries a secret: InvalidKey carries an entry key (a name, never a value).
#include <string>

namespace zx::core {

struct VaultError {
  enum class Kind { InvalidKey, Crypto, Corrupted, Serialization, CredentialStore, File, LockPoisoned };

  Kind kind;
  // InvalidKey: the refused key. Crypto, Serialization, CredentialStore: the cause. File: the text of
  // the file error ("erreur d'entree/sortie : ..."). Empty for the other kinds.
  std::string detail;

  static VaultError invalid_key(std::string key) { return {Kind::InvalidKey, std::move(key)}; }
  static VaultError crypto(std::string text) { return {Kind::Crypto, std::move(text)}; }
  static VaultError corrupted() { return {Kind::Corrupted, {}}; }
  static VaultError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
  static VaultError credential_store(std::string text) { return {Kind::CredentialStore, std::move(text)}; }
  static VaultError file(std::string fs_error_text) { return {Kind::File, std::move(fs_error_text)}; }
  static VaultError lock_poisoned() { return {Kind::LockPoisoned, {}}; }
};

inline constexpr const char* kRandomUnavailable = "generation aleatoire OS indisponible";

// "cle de secret invalide : {}", "erreur cryptographique : {}", "coffre corrompu ou altere", ...
std::string fmt_vault_error(const VaultError& error);

}  // namespace zx::core
