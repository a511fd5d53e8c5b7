/*
 * Checks the vault, one encrypted JSON object on disk, through its free functions: sealing, get,
 * put, delete, and the choice of master key on opening. A fixture gives each VaultTest case an
 * empty directory and a fake key store seeded with a fixed key; a case changes the store or the
 * files, opens a vault and compares the results with the bytes on disk. The sizes rest on one
 * layout: 8 bytes of magic, 12 of nonce, a ciphertext as long as the JSON and a 16-byte tag, so 36
 * bytes more than the plaintext. Opening the same directory again plays the part of a restart.
 */
#include "core/vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/base64.hpp"
#include "support/fake_key_store.hpp"

namespace zx::core {
namespace {

namespace fs = std::filesystem;
using test::FakeKeyStore;

constexpr const char* kName = "ch.ostrelane.zerbanix.mail";
// 32 bytes take 44 base64 characters with one '=' of padding, the length the tests below expect of
// a generated key too.
constexpr const char* kKeyText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31

// Binary mode keeps each byte as it is, zeros included; a file that cannot be opened reads as an
// empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole file without going through the vault, so a test can plant damaged or
// hand-made contents.
void write_raw(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Takes two digits per byte, so "5a58" gives the two bytes 0x5a and 0x58. A last odd digit would
// be dropped.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Keeps the nine permission bits and drops the file type. The struct starts zeroed, so a failed
// stat yields 0, which matches no expected mode.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side out of each
    // other's directory. What an earlier run with the same name left behind is removed first,
    // since several tests rely on starting with no vault file.
    dir_ = fs::temp_directory_path() / ("zx-vault-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_.set(kName, kMasterKeyUser, kKeyText);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens with the current state of store_, so a test sets up the store first and then calls this.
  // The check is an EXPECT because gtest's ASSERT macros return void and cannot be used in a
  // function that returns a Vault.
  Vault open(std::string_view name = kName) {
    auto vault = open_vault(name, dir_, store_);
    EXPECT_TRUE(vault) << fmt_vault_error(vault.error());
    return std::move(*vault);
  }

  fs::path vault_file() const { return dir_ / "vault.zxvlt"; }
  fs::path fallback_file() const { return dir_ / ".vault-master-fallback.key"; }

  fs::path dir_;
  FakeKeyStore store_;
};

// The file format, byte for byte: magic, nonce, then the sealed plaintext bound to the vault's name.
// The expected bytes were produced by an independent ChaCha20-Poly1305 implementation.
TEST_F(VaultTest, GoldenFileFromFixedKeyAndNonce) {
  // 67 bytes: 8 of magic, 12 of nonce, 31 of ciphertext for the 31 characters of JSON, and 16 of
  // tag. A change to any of these parts makes existing vault files unreadable, which a plain
  // write-and-read test would not notice.
  const std::string golden = from_hex(
      "5a58564c54303200a0a1a2a3a4a5a6a7a8a9aaab7789193c2e92f8d58235d179938edd9ff87ea3de30190583e8faeaed5340be"
      "2a"
      "68bee9213a0a4938e49801e0e2203e");
  const std::string plaintext = R"({"acct:x":"mot de passe \"1\""})";
  std::array<unsigned char, 12> nonce{};
  // Gives 0xA0 to 0xAB, the bytes found at offsets 8 to 19 of the golden file. With key, name,
  // nonce and plaintext fixed, the sealed bytes are fixed too.
  for (int i = 0; i < 12; ++i) nonce[i] = static_cast<unsigned char>(0xA0 + i);
  auto key = decode_master_key(kKeyText);
  ASSERT_TRUE(key);
  auto sealed = seal_vault_bytes(*key, kName, nonce, plaintext);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()), golden);

  // The other direction: the golden bytes are read through the normal opening, and the escaped
  // quotes of the JSON come back as plain quotes.
  write_raw(vault_file(), golden);
  Vault vault = open();
  EXPECT_EQ(vault_get(vault, "acct:x").value(), "mot de passe \"1\"");
}

TEST_F(VaultTest, FirstPutCreatesFileSealingTheCompactObject) {
  Vault vault = open();
  EXPECT_FALSE(fs::exists(vault_file()));
  ASSERT_TRUE(vault_put(vault, "acct:a", "s3cret"));
  // The object has 19 characters without any spaces, so the file has 36 + 19 = 55 bytes.
  // Pretty-printed JSON would fail here.
  EXPECT_EQ(fs::file_size(vault_file()), 36 + std::string(R"({"acct:a":"s3cret"})").size());
  // The length is given because the magic ends in a zero byte; built from the literal alone, the
  // string would stop after 7 characters.
  EXPECT_EQ(read_file(vault_file()).substr(0, 8), std::string("ZXVLT02\0", 8));
  EXPECT_EQ(mode_of(vault_file()), 0600u);
  EXPECT_EQ(vault_get(vault, "acct:a").value(), "s3cret");

  // Replacing a value, then another entry, and re-opening: nothing is cached in memory.
  ASSERT_TRUE(vault_put(vault, "acct:a", "autre"));
  ASSERT_TRUE(vault_put(vault, "kelvo:cloud_token", "tok"));
  // The first vault is still open, so both read what is on disk rather than a state handed from
  // one to the other.
  Vault again = open();
  EXPECT_EQ(vault_get(again, "acct:a").value(), "autre");
  EXPECT_EQ(vault_get(again, "kelvo:cloud_token").value(), "tok");
}

TEST_F(VaultTest, EveryWriteUsesAFreshNonce) {
  Vault vault = open();
  ASSERT_TRUE(vault_put(vault, "k", "v"));
  const std::string first = read_file(vault_file());
  // Same key, same entry, same value: what may differ is the nonce, and through it the ciphertext
  // and tag. Using a nonce twice under one ChaCha20-Poly1305 key would expose how the two
  // plaintexts differ.
  ASSERT_TRUE(vault_put(vault, "k", "v"));
  EXPECT_NE(read_file(vault_file()), first);
  EXPECT_EQ(read_file(vault_file()).size(), first.size());
}

TEST_F(VaultTest, MissingEntriesLeaveTheFileUntouched) {
  Vault vault = open();
  // A missing entry is a successful result holding nullopt, not an error; value() would throw on
  // an error and fail the test.
  EXPECT_EQ(vault_get(vault, "acct:none").value(), std::nullopt);
  EXPECT_EQ(vault_delete(vault, "acct:none").value(), false);
  EXPECT_FALSE(fs::exists(vault_file()));  // no file is created by a read or a failed delete

  ASSERT_TRUE(vault_put(vault, "acct:a", "x"));
  const std::string before = read_file(vault_file());
  EXPECT_EQ(vault_delete(vault, "acct:none").value(), false);
  // Equal bytes prove that nothing was written, because even a rewrite of the same entries would
  // carry a new nonce.
  EXPECT_EQ(read_file(vault_file()), before);

  EXPECT_EQ(vault_delete(vault, "acct:a").value(), true);
  EXPECT_EQ(vault_get(vault, "acct:a").value(), std::nullopt);
  // Removing the last entry keeps the file, now 36 + 2 = 38 bytes long.
  EXPECT_EQ(fs::file_size(vault_file()), 38u);  // the empty vault "{}"
}

TEST_F(VaultTest, EntryKeysAreChecked) {
  Vault vault = open();
  // An empty key, one character more than the limit of 160, then a space, a slash, a non-ASCII
  // letter and a line break.
  const std::string refused[] = {"", std::string(161, 'a'), "acct:a b", "acct/a", "acct:é", "a\nb"};
  for (const auto& key : refused) {
    auto got = vault_get(vault, key);
    ASSERT_FALSE(got) << key;
    EXPECT_EQ(got.error().kind, VaultError::Kind::InvalidKey);
    EXPECT_EQ(fmt_vault_error(got.error()), "cle de secret invalide : " + key);
    // Put and delete must apply the same check as get, otherwise an entry could be stored that can
    // never be read back.
    EXPECT_FALSE(vault_put(vault, key, "v"));
    EXPECT_FALSE(vault_delete(vault, key));
  }
  EXPECT_FALSE(fs::exists(vault_file()));
  // 160 characters is the longest key accepted; the last key below holds the punctuation that is
  // allowed.
  EXPECT_TRUE(vault_put(vault, std::string(160, 'Z'), "v"));
  EXPECT_TRUE(vault_put(vault, "acct:0b7e5c9e-5d5a-4c8f-9f0e-2b4c6d8e0a1b", "v"));
  EXPECT_TRUE(vault_put(vault, "a-.:@_Z9", "v"));
}

TEST_F(VaultTest, DamagedFilesAreCorruptedAndStayUntouched) {
  std::string good;
  {
    Vault vault = open();
    ASSERT_TRUE(vault_put(vault, "k", "v"));
    good = read_file(vault_file());
  }
  // Seals with the right key, so these files fail on the name they are bound to or on the shape of
  // their JSON, not on the key. The all-zero nonce does no harm to reading, since the nonce is
  // taken from the file itself.
  auto sealed_with = [&](std::string_view name, std::string_view plaintext) {
    std::array<unsigned char, 12> nonce{};
    auto bytes = seal_vault_bytes(*decode_master_key(kKeyText), name, nonce, plaintext);
    return std::string(bytes->begin(), bytes->end());
  };
  std::string flipped = good;
  // The ciphertext starts at offset 20 and the JSON has 9 characters, so offset 25 lies inside it
  // and the tag no longer matches.
  flipped[25] ^= 0x01;
  std::string wrong_magic = good;
  // Offset 6 holds the '2' of the magic, so the file claims a different format number while the
  // rest stays intact.
  wrong_magic[6] = '1';
  // 35 bytes is one less than magic, nonce and tag need together. The last two cases decrypt
  // correctly but are not an object whose values are strings.
  const std::pair<const char*, std::string> cases[] = {
      {"35 bytes", good.substr(0, 35)},
      {"wrong magic", wrong_magic},
      {"flipped ciphertext bit", flipped},
      {"other vault name", sealed_with("ch.ostrelane.autre", R"({"k":"v"})")},
      {"plaintext array", sealed_with(kName, R"(["k","v"])")},
      {"number value", sealed_with(kName, R"({"k":1})")},
  };
  // One open vault serves every case, because each call reads the file again.
  Vault vault = open();
  for (const auto& [what, bytes] : cases) {
    write_raw(vault_file(), bytes);
    auto got = vault_get(vault, "k");
    ASSERT_FALSE(got) << what;
    EXPECT_EQ(fmt_vault_error(got.error()), "coffre corrompu ou altere") << what;
    // A put has to read the existing entries before it adds one. If it took an unreadable file for
    // an empty vault, it would overwrite entries that might still be recovered from it.
    EXPECT_FALSE(vault_put(vault, "k", "new")) << what;
    EXPECT_FALSE(vault_delete(vault, "k")) << what;
    EXPECT_EQ(read_file(vault_file()), bytes) << what;
  }
}

TEST_F(VaultTest, FailedWriteKeepsThePreviousFile) {
  {
    Vault vault = open();
    ASSERT_TRUE(vault_put(vault, "k", "v"));
  }
  const std::string before = read_file(vault_file());
  // The fourth argument replaces the step that writes the file. Reading and key loading stay real,
  // so the put gets as far as writing and fails there.
  auto vault = open_vault(kName, dir_, store_, [](const fs::path&, std::string_view) {
    return std::expected<void, std::string>(std::unexpected("erreur d'entree/sortie : disque plein"));
  });
  ASSERT_TRUE(vault);
  auto put = vault_put(*vault, "k", "w");
  ASSERT_FALSE(put);
  EXPECT_EQ(fmt_vault_error(put.error()), "erreur fichier : erreur d'entree/sortie : disque plein");
  EXPECT_EQ(read_file(vault_file()), before);
  // The failed value "w" is not held in memory either: the vault goes on serving what is on disk.
  EXPECT_EQ(vault_get(*vault, "k").value(), "v");
}

TEST_F(VaultTest, ValuesMustBeText) {
  Vault vault = open();
  // These two bytes are not valid UTF-8 and so cannot stand in a JSON string. The refusal comes
  // before any file is created.
  auto put = vault_put(vault, "k", "\xff\xfe");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind, VaultError::Kind::Serialization);
  EXPECT_FALSE(fs::exists(vault_file()));
}

// A put reads the whole object, adds its entry and writes everything back. Without a lock around
// the three steps, two threads could start from the same object and the later write would drop the
// other's entry.
TEST_F(VaultTest, ConcurrentWritersKeepEachOthersEntries) {
  Vault vault = open();
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the threads run. Thread 2 writes k20 to k29,
    // so the four threads together write 40 different keys.
    writers.emplace_back([&vault, t] {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(vault_put(vault, "k" + std::to_string(t * 10 + i), "v"));
    });
  }
  // Destroying a jthread joins it, so all writes are finished before the entries are read.
  writers.clear();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(vault_get(vault, "k" + std::to_string(i)).value(), "v") << i;
}

// Where the master key comes from when the secret store cannot help.
TEST_F(VaultTest, UnreachableStoreUsesTheFallbackKeyFile) {
  store_.clear();
  store_.unreachable = true;
  {
    Vault vault = open();
    ASSERT_TRUE(vault_put(vault, "k", "v"));
  }
  const std::string key_text = read_file(fallback_file());
  // Exactly the key text, with no line break at the end.
  EXPECT_EQ(key_text.size(), 44u);
  EXPECT_TRUE(decode_master_key(key_text));
  EXPECT_EQ(mode_of(fallback_file()), 0600u);
  Vault again = open();  // the next start reads the same key
  EXPECT_EQ(vault_get(again, "k").value(), "v");
  EXPECT_EQ(read_file(fallback_file()), key_text);
}

TEST_F(VaultTest, EmptyStoreWithAFallbackFileKeepsTheFallbackKey) {
  store_.clear();
  store_.unreachable = true;
  {
    Vault vault = open();
    ASSERT_TRUE(vault_put(vault, "k", "v"));
  }
  store_.unreachable = false;  // the store answers again, but holds nothing
  Vault vault = open();
  EXPECT_EQ(vault_get(vault, "k").value(), "v");
  // No write means that no new key was made and the fallback key was not copied to the store. A
  // new key here would lock the user out of the vault sealed under the old one.
  EXPECT_EQ(store_.writes(), 0);
}

// A store that answers but holds nothing, with no fallback file either, is a first start: a new
// key goes to the store and no copy is left on disk.
TEST_F(VaultTest, EmptyStoreWithoutFallbackMintsAKeyInTheStore) {
  store_.clear();
  {
    Vault vault = open();
    ASSERT_TRUE(vault_put(vault, "k", "v"));
  }
  EXPECT_FALSE(fs::exists(fallback_file()));
  const auto stored = store_.stored(kName, kMasterKeyUser);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 44u);
  Vault vault = open();
  EXPECT_EQ(vault_get(vault, "k").value(), "v");
}

TEST_F(VaultTest, RefusedStoreWriteFallsBackToTheSameKey) {
  store_.clear();
  store_.refuse_writes = true;
  {
    Vault vault = open();
    ASSERT_TRUE(vault_put(vault, "k", "v"));
  }
  // The write is tried once, and the key that was refused then goes to the fallback file.
  EXPECT_EQ(store_.writes(), 1);
  ASSERT_TRUE(fs::exists(fallback_file()));
  // Had the refused write reached the store after all, the store's key opens the vault too.
  store_.set(kName, kMasterKeyUser, read_file(fallback_file()));
  // With the file gone the store is the one source left, so a successful read shows that its key
  // is the one that sealed the vault.
  fs::remove(fallback_file());
  Vault vault = open();
  EXPECT_EQ(vault_get(vault, "k").value(), "v");
}

TEST_F(VaultTest, MalformedKeysFailTheOpening) {
  // A broken store entry must fail the opening even though a good fallback key lies ready; going
  // on with another key would hide the damage.
  store_.set(kName, kMasterKeyUser, "pas une cle");
  write_raw(fallback_file(), kKeyText);  // not consulted when the store has an entry
  auto from_store = open_vault(kName, dir_, store_);
  ASSERT_FALSE(from_store);
  EXPECT_EQ(from_store.error().kind, VaultError::Kind::Corrupted);

  // Now the file is consulted. Its text is a valid key followed by two more characters, 46 instead
  // of 44, and is refused rather than cut to length.
  store_.unreachable = true;
  write_raw(fallback_file(), kKeyText + std::string("AA"));
  auto from_file = open_vault(kName, dir_, store_);
  ASSERT_FALSE(from_file);
  EXPECT_EQ(from_file.error().kind, VaultError::Kind::Corrupted);
}

// Pins the texts word for word, one for each error constructor used here.
TEST(VaultErrorText, EveryKind) {
  EXPECT_EQ(fmt_vault_error(VaultError::crypto(kRandomUnavailable)),
            "erreur cryptographique : generation aleatoire OS indisponible");
  EXPECT_EQ(fmt_vault_error(VaultError::serialization("x")), "erreur de serialisation du coffre : x");
  EXPECT_EQ(fmt_vault_error(VaultError::credential_store("y")), "erreur trousseau OS : y");
  EXPECT_EQ(fmt_vault_error(VaultError::lock_poisoned()), "verrou interne du coffre empoisonne");
}

}  // namespace
}  // namespace zx::core
