/*
 * Checks how the local folder and the cloud token are configured, and how the folder for a
 * hand-off is chosen from the setting and an environment variable. The folder text lives in the
 * current database, so demo mode sees its own, while the token lives in the vault and is shared by
 * both. A folder typed as text is merely stored; one picked in the dialog is also registered as an
 * allowed path. The fixture opens a fresh mail state in a temporary directory and reads the vault
 * and the registered paths directly, to see what the returned configuration does not show.
 */
#include "mail/kelvo/kelvo_config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "mail/state/recording_app_handle.hpp"
#include "mail/store/mail_settings.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/message_store_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

class KelvoConfig : public ::testing::Test {
 protected:
  KelvoConfig() { fs::create_directories(folder_); }

  // A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value. The empty configuration returned then lets the test run on instead of reading a missing
  // value.
  KelvoConfigDto set(std::optional<std::string> dir, std::optional<std::string> token = std::nullopt) {
    auto config = set_kelvo_config(*state_, dir, token);
    EXPECT_TRUE(config) << config.error().message_fr;
    return config.value_or(KelvoConfigDto{});
  }

  std::string stored_token() const {
    auto token = load_kelvo_cloud_token(state_->vault());
    return token && *token ? (*token)->view() : "<none>";
  }

  bool folder_picked(const fs::path& path) const { return state_->is_picked_path(PickedKind::Folder, path); }
  bool file_picked(const fs::path& path) const { return state_->is_picked_path(PickedKind::File, path); }

  // Declared first because the state and the folder path are built from it; it is also destroyed
  // last, after the state that keeps its data inside.
  test::TempDir dir_;
  std::shared_ptr<MailState> state_ = test::open_test_mail_state(dir_ / "data");
  const fs::path folder_ = dir_ / "intake";
};

TEST_F(KelvoConfig, StartsEmpty) {
  const auto config = get_kelvo_config(*state_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->kelvo_local_dir, std::nullopt);
  EXPECT_FALSE(config->has_cloud_token);
}

TEST_F(KelvoConfig, FolderTextsAreStoredTrimmedAndNeverAllowedAnything) {
  struct Case {
    std::string typed;
    std::optional<std::string> stored;
  };
  // Storing does not ask whether the folder exists or is absolute; that is judged when the folder
  // is resolved. Three dots are an ordinary name, not a parent component. The blank text comes
  // last, after a stored folder, so its empty result shows that blanks clear the setting.
  const std::vector<Case> cases = {
      {"  " + folder_.string() + "\t", folder_.string()},
      {"dossier/relatif", "dossier/relatif"},
      {"/nulle/part", "/nulle/part"},
      {"./a/.../b", "./a/.../b"},
      {"/proc/self/environ", "/proc/self/environ"},
      {"file:///etc/shadow", "file:///etc/shadow"},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.typed).kelvo_local_dir, c.stored) << c.typed;
    if (c.stored) {
      // Relative texts are made absolute before the lookup, so a registration under the full path
      // would be noticed.
      const fs::path absolute = fs::absolute(*c.stored);
      EXPECT_FALSE(folder_picked(absolute)) << c.typed;
      EXPECT_FALSE(file_picked(absolute)) << c.typed;
    }
  }
}

TEST_F(KelvoConfig, AParentComponentAnywhereRefusesTheWholeCall) {
  set(folder_.string());
  // Backslashes separate components here as well as slashes, so Windows spellings are refused on
  // every platform.
  const std::vector<std::string> refused = {"..",       "../x",      "a/../b",     "a/..",
                                            "a\\..\\b", "C:\\..\\x", "  /a/../b  "};
  for (const std::string& typed : refused) {
    // A valid token goes along with each refused folder: the checks after the loop show that
    // neither value was stored, so the folder is judged before anything is written.
    const auto config = set_kelvo_config(*state_, typed, std::string("jeton"));
    ASSERT_FALSE(config) << typed;
    EXPECT_EQ(config.error(),
              command_error_from_strs(kValidation,
                                      "Chemin de dossier Kelvo invalide (traversee '..' interdite).", false));
  }
  EXPECT_EQ(get_kelvo_config(*state_)->kelvo_local_dir, folder_.string());
  EXPECT_EQ(stored_token(), "<none>");
}

TEST_F(KelvoConfig, TokensAreStoredTrimmedAndBlankOnesKeepTheStoredToken) {
  EXPECT_TRUE(set(std::nullopt, " \tjeton-1\n ").has_cloud_token);
  EXPECT_EQ(stored_token(), "jeton-1");
  // An absent, empty or blank token means "keep the stored one", so saving the folder with an
  // empty token field does not log the user out.
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   ")}) {
    EXPECT_TRUE(set(std::nullopt, blank).has_cloud_token);
    EXPECT_EQ(stored_token(), "jeton-1");
  }
  EXPECT_EQ(set(std::nullopt, std::nullopt).kelvo_local_dir, std::nullopt);  // neither key: nothing changes
}

TEST_F(KelvoConfig, AnEmptyStoredTokenIsNoToken) {
  // Written straight to the vault, because the configuration call ignores a blank token and could
  // not produce this state.
  ASSERT_TRUE(save_kelvo_cloud_token(state_->vault(), ""));
  EXPECT_FALSE(get_kelvo_config(*state_)->has_cloud_token);
}

TEST_F(KelvoConfig, TheDialogsChoiceIsAllowedAndStored) {
  RecordingAppHandle app;
  // The recording handle answers the next dialog from its queue, so no window opens.
  app.queue_path_answer(folder_.string());
  const auto config = pick_kelvo_folder(*state_, app);
  ASSERT_TRUE(config) << config.error().message_fr;
  EXPECT_EQ(config->kelvo_local_dir, folder_.string());
  EXPECT_TRUE(folder_picked(folder_));
  // The registration is for folders alone; the same path does not count as a picked file.
  EXPECT_FALSE(file_picked(folder_));
  EXPECT_EQ(app.lines(), std::vector<std::string>{R"({"shell":"dialog","dialog":"pick_intake_folder"})"});
}

TEST_F(KelvoConfig, ACancelledDialogChangesNothingAndAFailedOneSaysWhy) {
  set(folder_.string());
  RecordingAppHandle app;
  // With no queued answer the dialog counts as cancelled. That is a success which returns the
  // configuration unchanged, unlike the failed dialog below.
  const auto cancelled = pick_kelvo_folder(*state_, app);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->kelvo_local_dir, folder_.string());

  app.queue_path_answer(std::unexpected(std::string("fenetre fermee")));
  const auto failed = pick_kelvo_folder(*state_, app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), internal_error("Dialogue dossier interrompu : fenetre fermee"));
}

TEST_F(KelvoConfig, DemoModeUsesTheDemoDatabasesFolderAndTheSameToken) {
  set(folder_.string(), "jeton");
  test::MessageStore demo;
  // From here the settings are read from and written to the demo database. The folder set before
  // is therefore not seen, while the token, which is in the vault, still is.
  state_->replace_demo_db(demo.db());
  auto config = get_kelvo_config(*state_);
  EXPECT_EQ(config->kelvo_local_dir, std::nullopt);
  EXPECT_TRUE(config->has_cloud_token);
  EXPECT_EQ(set("/demo").kelvo_local_dir, "/demo");
  // Back on the real database, the earlier folder is intact: "/demo" went to the demo database.
  state_->replace_demo_db(std::nullopt);
  EXPECT_EQ(get_kelvo_config(*state_)->kelvo_local_dir, folder_.string());
}

// A configured folder is the one used or refused; only a folder nowhere configured leaves the choice to
// the hand-off's default.
TEST_F(KelvoConfig, TheIntakeFolderIsTheConfiguredOneOrRefused) {
  std::ofstream(dir_ / "a-file") << "x";
  const std::string env_folder = (dir_ / "env").string();
  fs::create_directories(env_folder);
  const auto refused = [](const std::string& path, std::string_view why) {
    return fmt::format(
        "Dossier Kelvo Cabinet indisponible : {} ({}). Rien n'a ete depose ; verifiez le dossier dans les "
        "reglages.",
        path, why);
  };
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> env;
    // Holds either a folder, an empty optional when nothing is configured, or the refusal text.
    // The empty optional must stay distinct from a refusal, since it alone permits the default
    // folder.
    std::variant<std::optional<fs::path>, std::string> expected;
  };
  // The setting wins over the variable, and both are trimmed, with blanks counting as unset. A
  // setting that names an unusable folder is refused even though the variable holds a good one, so
  // files do not land somewhere the user did not choose. The byte 0xFF is not valid UTF-8; the
  // message shows it as U+FFFD.
  const std::vector<Case> cases = {
      {"  " + folder_.string() + " ", env_folder, std::optional(folder_)},
      {std::nullopt, "  " + env_folder + "  ", std::optional(fs::path(env_folder))},
      {"   ", env_folder, std::optional(fs::path(env_folder))},
      {std::nullopt, "   ", std::optional<fs::path>()},
      {std::nullopt, std::nullopt, std::optional<fs::path>()},
      {"/nulle/part", env_folder, refused("/nulle/part", "introuvable")},
      {(dir_ / "a-file").string(), env_folder,
       refused((dir_ / "a-file").string(), "ce n'est pas un dossier")},
      {"kelvo", std::nullopt, refused("kelvo", "chemin relatif")},
      {std::nullopt, "/nulle/part", refused("/nulle/part", "introuvable")},
      {std::nullopt, env_folder + "/\xff", refused(env_folder + "/\uFFFD", "nom illisible")},
  };
  for (const Case& c : cases) {
    // Sets or unsets the variable for this iteration only, so a value from the machine running the
    // tests cannot leak in.
    test::ScopedEnv env(kKelvoIntakeDirVariable, c.env);
    const auto resolved = resolve_intake_dir(c.setting);
    // Both outcomes are wrapped in the variant type of the table, so one comparison checks which
    // alternative came back as well as its value.
    const auto got =
        resolved ? decltype(c.expected)(*resolved) : decltype(c.expected)(resolved.error().text_fr);
    EXPECT_EQ(got, c.expected) << c.setting.value_or("<none>") << " / " << c.env.value_or("<none>");
  }
}

}  // namespace
}  // namespace zx::mail
