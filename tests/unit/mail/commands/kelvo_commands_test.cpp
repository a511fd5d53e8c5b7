// The bridge's four commands through the real dispatcher: their arguments as the pages send them and
// their answers as the pages receive them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "mail/commands/command_areas.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "support/command_call.hpp"
#include "support/kelvo_handoff_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

// Runs the bridge's commands against the fixture's state, through a dispatcher that holds the
// bodies added by add_kelvo_command_bodies. Each test sends a command name with JSON arguments and
// compares the JSON that comes back, so argument parsing and the shape of errors are checked along
// with the effect. Folder dialog answers are queued on a recording app handle, and files handed
// over land in a temporary folder where they are read back. Settings carry over from one call to
// the next within a test, so the order of its calls matters.
class KelvoCommands : public test::KelvoHandoffFixture {
 protected:
  test::JsonAnswer call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return test::call_command_json(*dispatcher_, std::move(name), args.dump());
  }

  // A refused call is recorded as a failure with its error value, which is still returned:
  // ASSERT_TRUE cannot be used in a function that returns a value.
  nlohmann::json result(std::string name, nlohmann::json args = nlohmann::json::object()) {
    test::JsonAnswer answer = call(std::move(name), std::move(args));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }

  // The answer tells whether a token is held, not the token itself; an extra field would fail the
  // comparison of the whole object.
  static nlohmann::json config(nlohmann::json dir, bool token) {
    return {{"kelvo_local_dir", std::move(dir)}, {"has_cloud_token", token}};
  }

  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  test::TempDir intake_;
  // Must stay declared after app_, since members are initialised in declaration order and this
  // initialiser reads app_.
  std::unique_ptr<Dispatcher> dispatcher_ = [this] {
    CommandBodies bodies;
    add_kelvo_command_bodies(bodies);
    return std::make_unique<Dispatcher>(state_, app_, std::move(bodies));
  }();
};

TEST_F(KelvoCommands, ConfigurationIsReadAndChanged) {
  EXPECT_EQ(result("mail_get_kelvo_config"), config(nullptr, false));
  // Spaces around the path are cut: " /x/y " is stored as "/x/y".
  EXPECT_EQ(result("mail_set_kelvo_config", {{"kelvo_local_dir", " /x/y "}, {"kelvo_cloud_token", " t "}}),
            config("/x/y", true));
  // Null leaves a setting as it was, unlike the empty string below, which clears the folder while
  // the token left out is kept.
  EXPECT_EQ(result("mail_set_kelvo_config", {{"kelvo_local_dir", nullptr}, {"kelvo_cloud_token", nullptr}}),
            config("/x/y", true));
  EXPECT_EQ(result("mail_set_kelvo_config", {{"kelvo_local_dir", ""}}), config(nullptr, true));

  const test::JsonAnswer refused = call("mail_set_kelvo_config", {{"kelvo_local_dir", "a/../b"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            (nlohmann::json{{"code", "VALIDATION"},
                            {"message_fr", "Chemin de dossier Kelvo invalide (traversee '..' interdite)."},
                            {"retryable", false}}));
  // A value of the wrong type is answered with a plain string, not with the code and message
  // object of a validation error.
  const test::JsonAnswer mistyped = call("mail_set_kelvo_config", {{"kelvo_cloud_token", 5}});
  EXPECT_FALSE(mistyped.ok);
  EXPECT_TRUE(mistyped.value.is_string());
}

TEST_F(KelvoCommands, TheFolderDialogsChoiceBecomesTheFolder) {
  // One answer is queued for two dialogs, so the second pick finds none and must keep the folder
  // already set.
  app_->queue_path_answer(intake_.path().string());
  EXPECT_EQ(result("mail_pick_kelvo_folder"), config(intake_.path().string(), false));
  EXPECT_EQ(result("mail_pick_kelvo_folder"), config(intake_.path().string(), false));  // cancelled
}

TEST_F(KelvoCommands, AMessageIsHandedOverAndMarked) {
  add_attachment("a1", "facture.pdf", "%PDF");
  test::ScopedEnv env(kKelvoIntakeDirVariable, intake_.path().string());
  const nlohmann::json answer =
      result("mail_send_to_kelvo", {{"message_id", "m1"}, {"attachment_ids", nullptr}, {"mode", "local"}});
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.at("ok"), true);
  EXPECT_EQ(answer.at("kelvo_status"), "classified");
  EXPECT_EQ(answer.at("destination"), "local");
  EXPECT_EQ(answer.at("message_fr"),
            "1 fichier(s) depose(s) en local dans Kelvo Cabinet (nLPD, zero transfert cloud).");
  // The id is generated anew, so its shape is matched first and its value then leads to the
  // manifest file and the stored status.
  const std::string id = answer.at("document_id");
  EXPECT_TRUE(std::regex_match(id, std::regex("kelvo-local-[0-9a-f-]{36}")));
  EXPECT_EQ(read(intake_ / "facture.pdf"), "%PDF");
  EXPECT_TRUE(std::filesystem::exists(intake_ / (id + ".manifest.json")));
  EXPECT_EQ(status_of("m1"), "classified|" + id);

  // The attachment list and the mode are left out here, and the call still gets as far as looking
  // for the message.
  const test::JsonAnswer unknown = call("mail_send_to_kelvo", {{"message_id", "absent"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value.at("message_fr"), "Message introuvable.");
  const test::JsonAnswer mistyped =
      call("mail_send_to_kelvo", {{"message_id", "m1"}, {"attachment_ids", "a1"}});
  EXPECT_FALSE(mistyped.ok);
  EXPECT_TRUE(mistyped.value.is_string());
}

}  // namespace
}  // namespace zx::mail
