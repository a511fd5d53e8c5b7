/*
 * Checks a whole hand-off of a message: which destination is chosen, what is handed over, and when
 * the message is marked. The destination depends on the requested mode, the mode in the settings,
 * the configured folder and the stored token. The cloud service used here has no host, so a
 * hand-off sent that way ends with a known error, which the tests read as proof of the route.
 * Local hand-offs are recognised by the folder in which a manifest appears. The message's stored
 * status is compared after failures and successes, because it may change after a success alone.
 */
#include "mail/kelvo/kelvo_handoff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "mail/kelvo/kelvo_intake.hpp"
#include "support/kelvo_handoff_fixture.hpp"
#include "support/message_store_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

// A service without a host: a hand-off routed to the cloud ends before any request.
const KelvoCloudService kNoCloud{};
// Serves as the marker of the cloud route, so it must match the service's error text exactly.
const std::string kNoCloudText =
    "Client HTTP Kelvo indisponible : construction du client HTTP echouee : aucun service Kelvo Cloud dans "
    "cette version";

class KelvoHandoff : public test::KelvoHandoffFixture {
 protected:
  // Without ids the choice of attachments is left to the hand-off; an empty list is a different
  // request, namely no attachment.
  std::expected<KelvoSendResultDto, CommandError> send(
      std::optional<std::vector<std::string>> ids = std::nullopt,
      std::optional<std::string> mode = std::nullopt, std::string id = "m1") {
    return send_to_kelvo(*state_, {std::move(id), std::move(ids), std::move(mode)}, kNoCloud);
  }

  // Where a hand-off went: "local:{folder}", "cloud", or the error's code and text.
  std::string route(std::optional<std::string> mode) {
    const auto result = send(std::nullopt, std::move(mode));
    if (result) return "local:" + written_folder();
    // Both text and code must match; another failure falls through and appears in full in the
    // test's output.
    if (result.error().message_fr == kNoCloudText && result.error().code == kNetwork) return "cloud";
    return result.error().code + ":" + result.error().message_fr;
  }

  // The folder holding a manifest, among the ones the test uses.
  std::string written_folder() {
    const fs::path fallback = default_intake();
    for (const fs::path& folder : {setting_folder_.path(), env_folder_.path(), fallback}) {
      // With an error code, a folder that does not exist is simply skipped instead of throwing.
      // The default folder is often absent at this point.
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().string().ends_with(".manifest.json")) {
          // The folder is emptied once its manifest is found, so a later call cannot mistake this
          // hand-off for its own. Returning right after keeps the loop from using an iterator over
          // the removed folder.
          fs::remove_all(folder);
          fs::create_directories(folder);
          return folder == fallback ? "default" : folder == setting_folder_.path() ? "setting" : "env";
        }
      }
    }
    return "<nowhere>";
  }

  std::vector<std::string> written_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(default_intake()))
      if (!entry.path().string().ends_with(".manifest.json"))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared with the
    // table.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir setting_folder_;
  test::TempDir env_folder_;
};

TEST_F(KelvoHandoff, RoutesByModeFolderAndToken) {
  struct Case {
    std::optional<std::string> mode;
    bool folder_set;
    bool token;
    std::string expected;
  };
  const std::string no_token =
      "VALIDATION:Jeton Kelvo Cloud absent dans le trousseau OS. Activez Kelvo Cabinet local ou connectez "
      "Kelvo "
      "Cloud.";
  // With "auto", a configured folder leads to the local route, a token without a folder to the
  // cloud, and neither to the default folder. Modes are compared as they stand: " local", "LOCAL"
  // and "inconnu" are unknown and behave like "auto", so with a token and no folder they reach the
  // cloud. An explicit "cloud" without a token is an error and does not fall back to the folder.
  const std::vector<Case> cases = {
      {"local", true, true, "local:setting"},
      {"local", false, true, "local:default"},
      {"cloud", true, true, "cloud"},
      {"cloud", true, false, no_token},
      {"auto", true, false, "local:setting"},
      {"auto", false, true, "cloud"},
      {"auto", false, false, "local:default"},
      {"inconnu", false, true, "cloud"},
      {" local", false, true, "cloud"},
      {"LOCAL", false, true, "cloud"},
      {std::nullopt, true, false, "local:setting"},
      {"   ", false, false, "local:default"},
  };
  // A folder named by the machine's environment would count as configured and change the "auto"
  // rows.
  test::ScopedEnv no_env(kKelvoIntakeDirVariable, std::nullopt);
  for (const Case& c : cases) {
    test::TempDir data;  // a vault of its own, without a token
    state_ = test::mail_state_over(db_, data.path());
    // An empty text stands for no folder, which also undoes the setting left by the previous row.
    set_setting("kelvo_local_dir", c.folder_set ? setting_folder_.path().string() : "");
    if (c.token) store_token("jeton");
    EXPECT_EQ(route(c.mode), c.expected)
        << c.mode.value_or("<none>") << " " << c.folder_set << " " << c.token;
  }
}

TEST_F(KelvoHandoff, TheSettingsModeAppliesWhenNoneIsSent) {
  // The stored mode replaces an absent or empty one, and a mode sent with the call wins over it.
  // The folder is set too, so that "cloud" here cannot come from the lack of a folder.
  set_setting("kelvo_mode", "cloud");
  store_token("jeton");
  set_setting("kelvo_local_dir", setting_folder_.path().string());
  EXPECT_EQ(route(std::nullopt), "cloud");
  EXPECT_EQ(route(""), "cloud");
  EXPECT_EQ(route("local"), "local:setting");
}

// A shared drive unmounted, a file, a relative path: the hand-off is refused, nothing is written anywhere
// and the message is not marked; an upload asked for as such does not need the folder.
TEST_F(KelvoHandoff, AConfiguredFolderThatCannotBeUsedIsRefusedAndNothingIsWritten) {
  std::ofstream(setting_folder_ / "a-file") << "x";
  // This path is not created, so it stands for a drive that is no longer mounted; its absence is
  // checked again after the loop.
  const fs::path gone = setting_folder_ / "partage";
  struct Case {
    std::string setting;
    std::optional<std::string> env;
    std::string why;
  };
  // In the second row the variable names a usable folder, yet the broken setting is still refused.
  // In the last row the setting is empty, so the variable's folder is the one judged and named.
  const std::vector<Case> cases = {
      {gone.string(), std::nullopt, "introuvable"},
      {gone.string(), env_folder_.path().string(), "introuvable"},
      {(setting_folder_ / "a-file").string(), std::nullopt, "ce n'est pas un dossier"},
      {"kelvo-partage", std::nullopt, "chemin relatif"},
      {"", gone.string(), "introuvable"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env(kKelvoIntakeDirVariable, c.env);
    set_setting("kelvo_local_dir", c.setting);
    const std::string named = c.setting.empty() ? gone.string() : c.setting;
    for (const char* mode : {"local", "auto"}) {
      EXPECT_EQ(route(mode), "VALIDATION:Dossier Kelvo Cabinet indisponible : " + named + " (" + c.why +
                                 "). Rien n'a ete depose ; verifiez le dossier dans les reglages.")
          << c.setting << " " << mode;
    }
    // The complaint is about the missing token, not the folder, which shows that the cloud route
    // does not look at the folder.
    EXPECT_EQ(route("cloud"),
              "VALIDATION:Jeton Kelvo Cloud absent dans le trousseau OS. Activez Kelvo "
              "Cabinet local ou connectez Kelvo Cloud.");
  }
  // The default folder must not even exist: a refusal that first created it would fail here.
  EXPECT_FALSE(fs::exists(default_intake()));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::is_empty(env_folder_.path()));
  EXPECT_EQ(status_of("m1"), "none|null");

  // Nothing configured: the default folder, as before.
  test::ScopedEnv no_env(kKelvoIntakeDirVariable, std::nullopt);
  set_setting("kelvo_local_dir", "");
  EXPECT_EQ(route("auto"), "local:default");
}

TEST_F(KelvoHandoff, HandsOverTheStoredNonInlineAttachmentsOrTheText) {
  // Two attachments can be handed over, a1 and a4. The second is inline and the third has no
  // stored content, so both are left out even when asked for by id.
  add_attachment("a1", "facture.pdf", "%PDF");
  add_attachment("a2", "logo.png", "png", "image/png", /*is_inline=*/true);
  add_attachment("a3", "jamais.pdf", "", "application/pdf", false, Content::Missing);
  add_attachment("a4", "annexe.pdf", "annexe");
  struct Case {
    std::optional<std::vector<std::string>> ids;
    std::vector<std::string> files;
  };
  // No list means the attachments that can be handed over; a list narrows them, and the unknown id
  // "autre" is ignored. When nothing remains, as in the last two rows, the message text is handed
  // over as a file named after the subject.
  const std::vector<Case> cases = {
      {std::nullopt, {"annexe.pdf", "facture.pdf"}},
      {std::vector<std::string>{"a4", "autre"}, {"annexe.pdf"}},
      {std::vector<std::string>{"a2", "a3", "autre"}, {"mail-Facture mars.txt"}},
      {std::vector<std::string>{}, {"mail-Facture mars.txt"}},
  };
  for (const Case& c : cases) {
    const auto result = send(c.ids, "local");
    ASSERT_TRUE(result) << result.error().message_fr;
    EXPECT_EQ(written_files(), c.files);
    // Removed so the next row starts without these files; a second "annexe.pdf" would otherwise
    // take a numbered name.
    fs::remove_all(default_intake());
  }
}

TEST_F(KelvoHandoff, TheStatusIsStoredOnlyAfterASuccess) {
  // No token is stored yet, so this fails before the client is built; the second attempt, with a
  // token, fails while building it. Neither may mark the message.
  const auto failed = send(std::nullopt, "cloud");
  ASSERT_FALSE(failed);
  EXPECT_EQ(status_of("m1"), "none|null");

  store_token("jeton");
  const auto network = send(std::nullopt, "cloud");
  ASSERT_FALSE(network);
  // The last argument says that retrying may help, as for a network fault; the folder and token
  // refusals are not marked so.
  EXPECT_EQ(network.error(), new_command_error(kNetwork, kNoCloudText, true));
  EXPECT_EQ(status_of("m1"), "none|null");

  const auto dropped = send(std::nullopt, "local");
  ASSERT_TRUE(dropped) << dropped.error().message_fr;
  // The message records the same document id that names the manifest, so the two can be matched
  // later.
  EXPECT_EQ(status_of("m1"), "classified|" + *dropped->document_id);
  EXPECT_TRUE(fs::exists(default_intake() / (*dropped->document_id + ".manifest.json")));
}

// A folder refused for what it is does not heal by retrying.
TEST_F(KelvoHandoff, ARefusedFolderIsAValidationError) {
  // The link leads to a folder that exists, so the checks for existence and type pass; the refusal
  // comes from the file system it lies on.
  fs::create_directory_symlink("/proc/sys", setting_folder_ / "link");
  set_setting("kelvo_local_dir", (setting_folder_ / "link").string());
  const auto refused = send(std::nullopt, "local");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            command_error_from_strs(
                kValidation,
                unusable_intake_folder_text((setting_folder_ / "link").string(),
                                            "le dossier est sur un systeme de fichiers du noyau"),
                false));
  EXPECT_EQ(status_of("m1"), "none|null");
}

TEST_F(KelvoHandoff, AnUnknownMessageIsRefused) {
  const auto result = send(std::nullopt, "local", "absent");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), command_error_from_strs(kValidation, "Message introuvable.", false));
}

TEST_F(KelvoHandoff, DemoModeMarksTheMessageWithoutHandingAnythingOver) {
  test::MessageStore demo;
  demo.add_account("demo-acc", "demo@example.ch");
  demo.add_folder("demo-inbox", "demo-acc", "inbox");
  const std::string id = demo.store(test::MessageStore::message("demo-acc", "demo-inbox", 1));
  state_->replace_demo_db(demo.db());
  // A token and the mode "cloud" would give the client error outside demo mode. The success below
  // shows that demo mode answers before a route is chosen.
  store_token("jeton");

  const auto first = send(std::nullopt, "cloud", id);
  const auto second = send(std::nullopt, "cloud", id);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->destination, "demo");
  EXPECT_EQ(second->message_fr, "Classe dans Kelvo (mode demonstration hors-ligne).");
  // 36 characters is the length of a UUID in text: 32 hexadecimal digits and 4 hyphens.
  EXPECT_TRUE(std::regex_match(*second->document_id, std::regex("demo-kelvo-[0-9a-f-]{36}")));
  EXPECT_NE(first->document_id, second->document_id);
  // A second hand-off gets a new id and overwrites the first in the database.
  EXPECT_EQ(demo.text("SELECT kelvo_document_id FROM messages WHERE id = '" + id + "'"), second->document_id);
  EXPECT_FALSE(fs::exists(default_intake()));

  // The message is still looked up in the demo database, so demo mode does not report success for
  // one that does not exist.
  const auto unknown = send(std::nullopt, std::nullopt, "absent");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message_fr, "Message introuvable.");
}

}  // namespace
}  // namespace zx::mail
