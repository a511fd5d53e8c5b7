/*
 * Runs the mail_queue_send command against a test database, a blob directory and a recorded list
 * of app events. Each test builds JSON arguments on top of account acc-1, calls the command
 * through ok or failure, then checks the answered item, the outbox rows and, where the content
 * matters, the raw message read back from the blob store. A file has to be registered as picked
 * before a call may attach it by path, and a blob stored before a call may name it by hash.
 * queued() counts rows of the main database, also after a test has entered demo mode.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/blob_store.hpp"
#include "mail/content/mime_message.hpp"
#include "mail/outbox/outgoing_message.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/mail_settings.hpp"
#include "unit/mail/commands/settings_command_harness.hpp"

namespace zx::mail {
namespace {

using Json = nlohmann::json;

class QueueSendCommand : public SettingsCommandTest {
 protected:
  void SetUp() override { add_account("acc-1", "anna@zerbanix.ch"); }

  // A file the user picked in the dialog.
  std::string picked_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the command reads them.
    std::ofstream(path, std::ios::binary) << bytes;
    // Registration is what makes the path acceptable as local_path; a file that merely exists in
    // dir_ is refused, as the typed path case below shows.
    state_->remember_picked_path(PickedKind::File, path);
    return path.string();
  }

  // Returns the hex hash a call can pass as sha256_hex. If storing fails, the test is marked
  // failed and the empty string keeps the helper from reading a missing result.
  std::string stored_blob(const std::string& bytes) {
    auto blob = core::store_blob(state_->blobs_dir(), bytes);
    EXPECT_TRUE(blob);
    return blob ? blob->sha256_hex : std::string();
  }

  // The stored message of an answered item, parsed.
  MimeMessage sent_message(const Json& item) {
    const std::string relpath = item["raw_rfc5322_relpath"];
    // Dropping the first three characters of the path leaves the hash the store is asked for. A
    // path shorter than that would make substr throw.
    auto raw = core::read_blob_by_sha256(state_->blobs_dir(), relpath.substr(3));
    // Two things can go wrong, the read itself and finding no blob, so both layers are tested
    // before the double dereference.
    EXPECT_TRUE(raw && *raw) << relpath;
    auto parsed = read_mime_message(raw && *raw ? **raw : std::string());
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : MimeMessage{};
  }

  static std::string args_with(const Json& extra = Json::object()) {
    Json args = {{"account_id", "acc-1"}, {"to", {{{"email", "bob@example.org"}}}}, {"subject", "Objet"}};
    // update replaces top-level keys whole: an extra "to" takes the place of bob's entry instead
    // of being merged with it.
    args.update(extra);
    return args.dump();
  }

  std::int64_t queued() { return scalar("SELECT COUNT(*) FROM outbox"); }
};

TEST_F(QueueSendCommand, QueuesTheBuiltMessageAndAnnouncesIt) {
  // The account is disabled as well as renamed, which shows that queueing does not depend on
  // is_enabled.
  exec("UPDATE accounts SET display_name = 'Anna Muster', is_enabled = 0 WHERE id = 'acc-1'");
  const std::string forwarded = stored_blob("%PDF-1.7 contenu");
  // One attachment by picked path, one by stored hash and one with neither. The last stays in the
  // item but has no content to send, hence 3 attachments in the item and 2 in the built message.
  const Json attachments = {
      {{"filename", "pic<1>.png"},
       {"mime_type", "image/png"},
       {"local_path", picked_file("pic.png", "PNG!")}},
      {{"filename", "facture.pdf"}, {"mime_type", "application/pdf"}, {"sha256_hex", forwarded}},
      {{"filename", "jamais-telecharge.doc"}, {"mime_type", "application/msword"}},
  };
  const Json args = {{"account_id", "acc-1"},
                     {"draft_id", "no-such-draft"},
                     {"to", {{{"name", "Bob"}, {"email", "bob@example.org"}}}},
                     {"cc", {{{"email", "carol@example.org"}}}},
                     {"bcc", {{{"email", "hidden@example.org"}}}},
                     {"subject", "Facture"},
                     {"body_text", "Bonjour"},
                     {"in_reply_to", "<parent@example.org>"},
                     {"references", {"<root@example.org>"}},
                     {"attachments", attachments}};
  const Json item = ok("mail_queue_send", args.dump());

  EXPECT_EQ(item["status"], "undo_wait");
  // Neither the call nor the settings name a delay, so the default of five seconds applies: an
  // item created at 1000 is due at 1005.
  EXPECT_EQ(item["next_retry_at"], item["created_at"].get<std::int64_t>() + 5);
  EXPECT_EQ(item["account_id"], "acc-1");
  // No draft has this id; the command keeps it without requiring that it exists.
  EXPECT_EQ(item["draft_id"], "no-such-draft");
  EXPECT_EQ(item["attempts"], 0);
  EXPECT_EQ(item["max_attempts"], 5);
  EXPECT_EQ(item["bcc"], Json::array({{{"name", ""}, {"email", "hidden@example.org"}}}));
  EXPECT_EQ(item["body_html"], "");
  // Kept as the page gave them, the local path and the uncached attachment included.
  EXPECT_EQ(item["attachments"].size(), 3u);
  EXPECT_EQ(item["attachments"][0]["local_path"], attachments[0]["local_path"]);
  EXPECT_EQ(item["attachments"][2]["filename"], "jamais-telecharge.doc");
  const std::string message_id = item["message_id_hdr"];
  EXPECT_TRUE(message_id.starts_with('<') && message_id.ends_with("@zerbanix.ch>")) << message_id;
  EXPECT_EQ(scalar_text("SELECT status FROM outbox WHERE id = '" + item["id"].get<std::string>() + "'"),
            "undo_wait");

  const MimeMessage message = sent_message(item);
  EXPECT_EQ(message.message_id, message_id);
  EXPECT_EQ(message.from, (std::vector<AddressEntry>{{"Anna Muster", "anna@zerbanix.ch"}}));
  // Hidden recipients stay in the outbox item. A Bcc header in the message itself would show them
  // to the other recipients.
  EXPECT_TRUE(message.bcc.empty());
  ASSERT_EQ(message.attachments.size(), 2u);
  // Each angle bracket of pic<1>.png becomes an underscore in the name that is sent.
  EXPECT_EQ(message.attachments[0].disposition_filename, "pic_1_.png");
  EXPECT_EQ(message.attachments[0].content, "PNG!");
  EXPECT_EQ(message.attachments[1].disposition_filename, "facture.pdf");
  EXPECT_EQ(message.attachments[1].content, "%PDF-1.7 contenu");

  const auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mail:outbox-updated");
  const Json payload = Json::parse(events[0].payload_json);
  EXPECT_EQ(payload["pending_count"], 1);
  EXPECT_EQ(payload["item"]["id"], item["id"]);
  // A wait of zero succeeds only if the command has already notified the sender.
  EXPECT_TRUE(state_->outbox_notify().wait_for(std::chrono::milliseconds(0)));
}

TEST_F(QueueSendCommand, AnAccountWithoutDisplayNameSendsFromItsBareAddress) {
  // A name made of blanks counts as no name, so From carries an empty one rather than two spaces.
  exec("UPDATE accounts SET display_name = '  ' WHERE id = 'acc-1'");
  const Json item = ok("mail_queue_send", args_with());
  EXPECT_EQ(sent_message(item).from, (std::vector<AddressEntry>{{"", "anna@zerbanix.ch"}}));
}

TEST_F(QueueSendCommand, TheUndoDelayComesFromTheCallOrTheSettingsAndStopsAtThirtySeconds) {
  AppSettingsPatch patch;
  patch.undo_send_secs = 12;
  ASSERT_TRUE(update_mail_settings(db_, patch));
  struct Case {
    Json extra;
    std::string status;
    std::int64_t delay;
  };
  // The saved 12 applies unless the call gives a number, and null counts as not given. Zero skips
  // the undo window, so the item starts as pending. Values above 30 are cut to 30, from 45 up to
  // the largest unsigned 32-bit value.
  const Case cases[] = {
      {Json::object(), "undo_wait", 12},
      {{{"undo_delay_secs", nullptr}}, "undo_wait", 12},
      {{{"undo_delay_secs", 0}}, "pending", 0},
      {{{"undo_delay_secs", 30}}, "undo_wait", 30},
      {{{"undo_delay_secs", 45}}, "undo_wait", 30},
      {{{"undo_delay_secs", 4294967295u}}, "undo_wait", 30},
  };
  for (const Case& c : cases) {
    const Json item = ok("mail_queue_send", args_with(c.extra));
    EXPECT_EQ(item["status"], c.status) << c.extra;
    EXPECT_EQ(item["next_retry_at"].get<std::int64_t>() - item["created_at"].get<std::int64_t>(), c.delay)
        << c.extra;
  }
  // Settings that cannot be read give the default delay; the send goes on.
  exec("DROP TABLE app_settings");
  const Json item = ok("mail_queue_send", args_with());
  // Five is the built-in default; the 12 saved earlier went with the table.
  EXPECT_EQ(item["next_retry_at"].get<std::int64_t>() - item["created_at"].get<std::int64_t>(), 5);
}

TEST_F(QueueSendCommand, RefusalsQueueNothing) {
  // typed.txt exists but was not picked, gone.txt was picked but no longer exists. Together they
  // tell a refused path from a failed read.
  const std::string typed = (dir_ / "typed.txt").string();
  std::ofstream(typed) << "pas choisi";
  const std::string gone = picked_file("gone.txt", "x");
  std::filesystem::remove(gone);
  // Sixty-four hex digits have the shape of a SHA-256 hash, so this one passes the format check
  // and fails at the lookup.
  const std::string missing_blob(64, 'a');
  struct Case {
    std::string what;
    Json extra;
    Json error;
  };
  const Json not_picked = command_error(
      "VALIDATION", "Piece jointe non autorisee : selectionnez le fichier via le bouton Joindre.", false);
  // The extra arguments with one attachment.
  const auto attaching = [](Json attachment, Json extra = Json::object()) {
    extra["attachments"] = Json::array({std::move(attachment)});
    return extra;
  };
  const Json typed_file = {{"filename", "t.txt"}, {"local_path", typed}};
  // The attachment case with an empty "to" breaks two rules at once and fixes the order of the
  // checks: the attachment error is the one reported.
  const Case cases[] = {
      {"unknown account",
       {{"account_id", "acc-x"}},
       command_error("VALIDATION", "Compte expediteur introuvable.", false)},
      {"typed path", attaching(typed_file), not_picked},
      {"relative path", attaching({{"filename", "t.txt"}, {"local_path", "typed.txt"}}), not_picked},
      {"picked file gone", attaching({{"filename", "g.txt"}, {"local_path", gone}}),
       command_error("INTERNAL", "Lecture piece jointe echouee : No such file or directory", true)},
      {"bad hash", attaching({{"filename", "b.pdf"}, {"sha256_hex", "xyz"}}),
       command_error("INTERNAL", "empreinte SHA-256 invalide : xyz", true)},
      {"blob gone", attaching({{"filename", "b.pdf"}, {"sha256_hex", missing_blob}}),
       command_error("VALIDATION", "Blob piece jointe introuvable.", false)},
      {"attachment before recipients", attaching(typed_file, {{"to", Json::array()}}), not_picked},
      {"no recipient",
       {{"to", Json::array()}},
       command_error("VALIDATION", "Indiquez au moins un destinataire avant l'envoi.", false)},
      {"bad recipient",
       {{"cc", Json::array({{{"email", "pas une adresse"}}})}},
       command_error("VALIDATION", "Adresse e-mail invalide : pas une adresse", false)},
  };
  for (const Case& c : cases) EXPECT_EQ(failure("mail_queue_send", args_with(c.extra)), c.error) << c.what;
  EXPECT_EQ(queued(), 0);
  EXPECT_TRUE(app_->events().empty());

  // Poisoning makes commands on this database fail, so it follows the refusals that need a working
  // one.
  poison(db_);
  EXPECT_EQ(failure("mail_queue_send", args_with())["code"], "INTERNAL");
}

TEST_F(QueueSendCommand, AttachmentsUpToThirtyFiveMebibytesInTotal) {
  // Two bytes under the limit, so the two-byte blob brings the total exactly to it and shows that
  // the limit itself is allowed.
  const std::string first = picked_file("first.bin", std::string(kMaxOutgoingAttachmentBytes - 2, 'a'));
  const std::string two_bytes = stored_blob("bb");
  const Json exact = {{"attachments",
                       {{{"filename", "first.bin"}, {"local_path", first}},
                        {{"filename", "two.bin"}, {"sha256_hex", two_bytes}}}}};
  EXPECT_EQ(ok("mail_queue_send", args_with(exact))["status"], "undo_wait");

  // The limit minus 2, plus 2, plus 1 is one byte too many. Blobs and picked files count towards
  // the same sum.
  const Json too_large = {{"attachments",
                           {{{"filename", "two.bin"}, {"sha256_hex", two_bytes}},
                            {{"filename", "first.bin"}, {"local_path", first}},
                            {{"filename", "one.bin"}, {"local_path", picked_file("one.bin", "c")}}}}};
  EXPECT_EQ(failure("mail_queue_send", args_with(too_large)),
            command_error("VALIDATION", "La taille totale des pieces jointes depasse 35 Mo.", false));
  EXPECT_EQ(queued(), 1);
}

TEST_F(QueueSendCommand, InDemoModeTheItemGoesToTheDemoOutbox) {
  // This send leaves one row in the main outbox. The count still being 1 at the end shows that the
  // second item went elsewhere.
  ok("mail_queue_send", args_with());
  const MailDb demo = enter_demo();
  // The demo database has its own accounts, so the sender must be added there too.
  ASSERT_TRUE(insert_account(demo, new_account("acc-1", "anna@zerbanix.ch")));
  const Json item = ok("mail_queue_send", args_with({{"undo_delay_secs", 0}}));
  EXPECT_EQ(item["status"], "pending");
  EXPECT_EQ(queued(), 1);
  // The count covers the demo outbox alone; with the main item it would be 2.
  EXPECT_EQ(Json::parse(app_->events().back().payload_json)["pending_count"], 1);
  EXPECT_EQ(Json::parse(app_->events().back().payload_json)["item"]["id"], item["id"]);
}

}  // namespace
}  // namespace zx::mail
