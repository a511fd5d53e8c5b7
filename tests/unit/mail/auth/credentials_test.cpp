/*
 * Checks how account credentials are saved to, read from and deleted in a real encrypted vault
 * file, and how vault failures turn into credential errors. The fixture opens a vault in its own
 * temporary directory with a key from a fake key store, so the tests can also look at the file's
 * bytes and damage them. Results come in two layers: the outer one says whether the vault worked,
 * the inner one whether an entry was there. The last test needs no vault, since it only maps error
 * values and prints them.
 */
#include "mail/auth/credentials.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/fake_key_store.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that two snapshots can be compared byte for byte. A file that cannot be
// opened gives an empty string, not a failure.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

AccountCredential password(std::string text) {
  return PasswordCredential{core::SecretString(std::move(text))};
}

AccountCredential oauth(std::string access, std::string refresh, std::uint64_t expires) {
  return OAuth2Credential{core::SecretString(std::move(access)), core::SecretString(std::move(refresh)),
                          expires};
}

class CredentialsTest : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name, so tests running in parallel
  // processes do not share a vault. It is cleared first because an earlier run may have left files
  // under the same name. The key has to be in the store before open_vault is called with it.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zx-cred-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    keys_.set("ch.ostrelane.zerbanix.mail", core::kMasterKeyUser,
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    vault_.emplace(std::move(*core::open_vault("ch.ostrelane.zerbanix.mail", dir_, keys_)));
  }
  void TearDown() override { fs::remove_all(dir_); }

  const core::Vault& vault() const { return *vault_; }
  fs::path vault_file() const { return dir_ / "vault.zxvlt"; }

  fs::path dir_;
  test::FakeKeyStore keys_;
  // Optional because the vault can only be opened once SetUp has made the directory and stored the
  // key.
  std::optional<core::Vault> vault_;
};

TEST_F(CredentialsTest, RoundTripsBothKindsAndReplacesAsAWhole) {
  const std::string id = "0b7e5c9e-5d5a-4c8f-9f0e-2b4c6d8e0a1b";
  // The quote, the backslash and the accented letter would each come back changed if the JSON
  // escaping or the UTF-8 handling were wrong.
  ASSERT_TRUE(save_credential(vault(), id, password(R"(pa"ss\word é)")));
  auto loaded = load_credential(vault(), id);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(std::get<PasswordCredential>(**loaded).password.view(), R"(pa"ss\word é)");

  // Saving under the same id switches the entry from password to OAuth2. The expiry is the largest
  // unsigned 64-bit value, which a signed integer or a double could not hold exactly.
  ASSERT_TRUE(save_credential(vault(), id, oauth("at", "rt", 18446744073709551615ull)));
  loaded = load_credential(vault(), id);
  ASSERT_TRUE(loaded && *loaded);
  const auto& tokens = std::get<OAuth2Credential>(**loaded);
  EXPECT_EQ(tokens.access_token.view(), "at");
  EXPECT_EQ(tokens.refresh_token.view(), "rt");
  EXPECT_EQ(tokens.expires_at_unix, 18446744073709551615ull);
  // Reads the raw entry to pin the stored format: the "acct:" key prefix, the field order and the
  // compact spacing. Changing any of these breaks this comparison.
  EXPECT_EQ(
      *core::vault_get(vault(), "acct:" + id),
      R"({"kind":"oauth2","access_token":"at","refresh_token":"rt","expires_at_unix":18446744073709551615})");
}

TEST_F(CredentialsTest, MissingEntriesAreNotErrors) {
  // The call succeeds and holds an empty optional; value() would throw if a missing entry were
  // reported as an error.
  EXPECT_EQ(load_credential(vault(), "acct-1").value(), std::nullopt);
  ASSERT_TRUE(save_credential(vault(), "other", password("x")));
  // The save of "other" creates the file, so the snapshot has content to compare after a delete
  // that finds nothing.
  const std::string before = read_file(vault_file());
  EXPECT_EQ(delete_credential(vault(), "acct-1").value(), false);
  EXPECT_EQ(read_file(vault_file()), before);
  EXPECT_EQ(delete_credential(vault(), "other").value(), true);
  EXPECT_EQ(load_credential(vault(), "other").value(), std::nullopt);
}

TEST_F(CredentialsTest, AccountIdsAreCheckedBeforeTheVault) {
  // 128 characters is the longest id accepted here; the loop below starts with 129, then tries an
  // empty id, a space and a slash.
  EXPECT_TRUE(save_credential(vault(), std::string(128, 'a'), password("x")));
  const std::string before = read_file(vault_file());
  const CredentialStoreError invalid{CredentialStoreError::Kind::InvalidAccountId, {}};
  for (const std::string& id :
       {std::string(129, 'a'), std::string(), std::string("a b"), std::string("a/b")}) {
    EXPECT_EQ(load_credential(vault(), id).error(), invalid) << id;
    EXPECT_EQ(save_credential(vault(), id, password("x")).error(), invalid) << id;
    EXPECT_EQ(delete_credential(vault(), id).error(), invalid) << id;
  }
  // The refused ids, including those given to save and delete, have left the file as it was.
  EXPECT_EQ(read_file(vault_file()), before);
  EXPECT_EQ(fmt_credential_store_error_debug(invalid), "InvalidAccountId");
}

TEST_F(CredentialsTest, SecretsThatAreNotTextAreRefused) {
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the refresh
  // token is not valid text. One bad secret refuses the whole credential, even though the access
  // token is fine.
  auto saved = save_credential(vault(), "a", oauth("ok", "\xC3\x28", 1));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, CredentialStoreError::Kind::StorageIo);
  // Nothing was saved earlier in this test, so a missing file shows that the refusal came before
  // any write and that opening a vault creates no file.
  EXPECT_FALSE(fs::exists(vault_file()));
}

TEST_F(CredentialsTest, UnreadableEntryIsAStorageErrorWithoutItsSecrets) {
  // Writes past save_credential to plant valid JSON that lacks the refresh token and the expiry.
  // Loading has to fail on the content, not on the vault.
  ASSERT_TRUE(core::vault_put(vault(), "acct:a", R"({"kind":"oauth2","access_token":"tok-SECRET"})"));
  auto loaded = load_credential(vault(), "a");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, CredentialStoreError::Kind::StorageIo);
  const std::string debug = fmt_credential_store_error_debug(loaded.error());
  EXPECT_TRUE(debug.starts_with("StorageIo(\"erreur de serialisation du coffre : ")) << debug;
  // The message may say what went wrong with the entry but must not quote the token value from it.
  EXPECT_EQ(debug.find("SECRET"), std::string::npos) << debug;
}

TEST_F(CredentialsTest, DamagedVaultIsCorruptedOrTamperedEverywhere) {
  ASSERT_TRUE(save_credential(vault(), "a", password("x")));
  std::string bytes = read_file(vault_file());
  // Flips a single bit, which needs a file of more than 30 bytes. The vault object was opened
  // before the damage, so the errors below also show that its calls read the file again.
  bytes[30] ^= 0x01;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next call reads the file.
  std::ofstream(vault_file(), std::ios::binary | std::ios::trunc) << bytes;
  const CredentialStoreError corrupted{CredentialStoreError::Kind::CorruptedOrTampered, {}};
  EXPECT_EQ(load_credential(vault(), "a").error(), corrupted);
  EXPECT_EQ(save_credential(vault(), "a", password("y")).error(), corrupted);
  EXPECT_EQ(delete_credential(vault(), "a").error(), corrupted);
  EXPECT_EQ(fmt_credential_store_error_debug(corrupted), "CorruptedOrTampered");
  // The failed save and delete must not replace the damaged file, so its bytes stay as the test
  // wrote them.
  EXPECT_EQ(read_file(vault_file()), bytes);
}

TEST(CredentialStoreErrors, FromVaultErrorsAndDebugTexts) {
  using K = CredentialStoreError::Kind;
  EXPECT_EQ(credential_store_error_from_vault(core::VaultError::invalid_key("k")).kind, K::InvalidAccountId);
  EXPECT_EQ(credential_store_error_from_vault(core::VaultError::lock_poisoned()).kind, K::LockPoisoned);
  const auto io =
      credential_store_error_from_vault(core::VaultError::file("erreur d'entree/sortie : \"x\"\\\n\x01"));
  EXPECT_EQ(io.kind, K::StorageIo);
  EXPECT_EQ(fmt_credential_store_error_debug(io),
            R"(StorageIo("erreur fichier : erreur d'entree/sortie : \"x\"\\\n\u{1}"))");
  EXPECT_EQ(fmt_credential_store_error_debug({K::LockPoisoned, {}}), "LockPoisoned");
}

}  // namespace
}  // namespace zx::mail
