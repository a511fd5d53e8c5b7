/*
 * Exercises the two commands that write received attachments to disk, one to a chosen file path
 * and one for a whole message to a chosen folder. Attachment rows are inserted directly in the
 * database with their bytes in the blob store, then a dialog answer is queued and the command is
 * called. Saving one file replaces what is at the target, while saving a whole message picks free
 * names and replaces nothing. The recorded lines of the app handle show whether a dialog was
 * opened before a refusal.
 */
#include <fmt/format.h>

#include "core/blob_store.hpp"
#include "core/db.hpp"
#include "mail/state/picked_paths.hpp"
#include "unit/mail/commands/compose_attachment_fixture.hpp"

namespace zx::mail {
namespace {

class Saving : public AttachmentCommands {
 protected:
  // The account has to exist before the message, whose inbox folder is looked up under it. Most
  // tests hang their attachments on m1.
  Saving() {
    add_account("acc", "moi@example.ch");
    add_message("m1", "acc", folder_id("acc", "inbox"), 1, 100);
  }

  // ByHash stores the bytes and fills both the hash and the relative path. ByPath stores them but
  // leaves the hash NULL, so the path alone must lead to the content. Missing stores nothing and
  // leaves both NULL.
  enum class Content { ByHash, ByPath, Missing };

  // An attachment row of `message`; its bytes in the blob store unless `content` is Missing.
  void add_attachment(std::string_view id, std::string_view message, std::string_view filename,
                      std::string_view bytes, Content content = Content::ByHash, bool is_inline = false) {
    // Starts as the bare SQL word NULL. Quotes are added only around a real value, because the
    // INSERT below puts this text in without quoting it.
    std::string hash = "NULL";
    std::string relpath = "NULL";
    if (content != Content::Missing) {
      auto blob = core::store_blob(state_->blobs_dir(), bytes);
      // A failed ASSERT leaves only this helper, not the calling test, which would then go on
      // without the row.
      ASSERT_TRUE(blob);
      if (content == Content::ByHash) hash = fmt::format("'{}'", blob->sha256_hex);
      relpath = fmt::format("'{}'", blob->relpath);
    }
    // Values are pasted into the SQL, so ids and file names given by tests must not contain a
    // single quote. The size is that of the bytes passed, hence 0 for the Missing rows, which pass
    // an empty text.
    exec(fmt::format(
        "INSERT INTO attachments (id, message_id, part_id, filename, mime_type, size_bytes, is_inline, "
        "sha256_hex, local_blob_relpath, created_at) VALUES ('{}', '{}', '1', '{}', 'application/pdf', {}, "
        "{}, "
        "{}, {}, 1)",
        id, message, filename, bytes.size(), is_inline ? 1 : 0, hash, relpath));
  }

  static std::string args(std::string_view key, std::string_view id) {
    return nlohmann::json{{key, id}}.dump();
  }

  // Searches all lines recorded since the test began. A check that no dialog opened is therefore
  // only meaningful before the first dialog of that test.
  bool dialog_shown() const {
    for (const std::string& line : app_->lines()) {
      if (line.find("\"dialog\"") != std::string::npos) return true;
    }
    return false;
  }

  // Answer for a cancelled folder dialog and for a message with nothing to offer. A chosen folder
  // where nothing could be written is different: it keeps the folder name with a count of 0.
  static nlohmann::json nothing_saved() { return {{"saved_dir", nullptr}, {"count", 0}}; }

  static constexpr std::string_view kAbsent =
      "Contenu de la piece jointe absent du cache local. Synchronisez le dossier puis reessayez.";
};

TEST_F(Saving, OneAttachmentIsWrittenAtTheChosenPathReplacingWhatWasThere) {
  // The slash and the colon cannot stay in a proposed name: fac/ture:1.pdf is offered as
  // fac_ture_1.pdf.
  add_attachment("a1", "m1", "fac/ture:1.pdf", "%PDF-nouveau");
  const auto target = user_file("choisi.pdf", "ancien contenu");
  app_->queue_path_answer(target.string());

  EXPECT_EQ(result("mail_save_attachment", args("attachment_id", "a1")),
            (nlohmann::json{{"saved_path", target.string()}}));

  EXPECT_EQ(read_file(target), "%PDF-nouveau");
  // One dialog leaves one recorded line, a JSON object that carries the name offered to the user.
  ASSERT_EQ(app_->lines().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(app_->lines()[0])["proposed_name"], "fac_ture_1.pdf");
  // A saved file is the user's, not something the composer may attach.
  EXPECT_FALSE(state_->is_picked_path(PickedKind::File, target));
}

TEST_F(Saving, OneAttachmentComesFromItsStoredPathAndMayBeInline) {
  add_attachment("a1", "m1", "logo.png", "PNG-octets", Content::ByPath, /*is_inline=*/true);
  // The dialog may answer with a file URL. It is decoded before writing, and the command reports
  // the plain path with a real space.
  app_->queue_path_answer("file://" + canonical_path_text(user_dir_.path()) + "/mon%20logo.png");

  const nlohmann::json saved = result("mail_save_attachment", args("attachment_id", "a1"));

  EXPECT_EQ(saved["saved_path"], canonical_path_text(user_dir_.path()) + "/mon logo.png");
  EXPECT_EQ(read_file(user_dir_ / "mon logo.png"), "PNG-octets");
}

TEST_F(Saving, OneAttachmentCancelledAnswersNullAndWritesNothing) {
  add_attachment("a1", "m1", "a.pdf", "x");
  // Cancelling is a success with a null path, not an error, and the user's folder must stay empty.
  app_->queue_path_answer(std::optional<std::string>());
  EXPECT_EQ(result("mail_save_attachment", args("attachment_id", "a1")),
            (nlohmann::json{{"saved_path", nullptr}}));
  EXPECT_TRUE(std::filesystem::is_empty(user_dir_.path()));
}

TEST_F(Saving, OneAttachmentFailures) {
  add_attachment("a1", "m1", "a.pdf", "x");
  add_attachment("absent", "m1", "absent.pdf", "", Content::Missing);
  const auto blocker = user_file("fichier-ordinaire");
  // The first two cases fail before any dialog: an unknown attachment, and one whose content is
  // not stored. The last two fail because of what the dialog answers.
  const struct {
    const char* attachment;
    std::optional<DialogAnswer<std::string>> dialog;  // none: no dialog may open
    nlohmann::json error;
  } cases[] = {
      {"inconnue", std::nullopt, command_error("VALIDATION", "Piece jointe introuvable.", false)},
      {"absent", std::nullopt, command_error("INTERNAL", kAbsent, true)},
      {"a1", std::unexpected(std::string("fenetre fermee")),
       command_error("INTERNAL", "Dialogue d'enregistrement interrompu : fenetre fermee", true)},
      {"a1", "sftp://serveur/a.pdf",
       command_error("INTERNAL",
                     "Chemin de destination invalide : aucun chemin local pour sftp://serveur/a.pdf", true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.dump());
    if (c.dialog) app_->queue_path_answer(*c.dialog);
    // The lines add up across cases, so each case compares with its own starting count: one more
    // line if a dialog was due, none otherwise.
    const std::size_t lines_before = app_->lines().size();
    EXPECT_EQ(failure("mail_save_attachment", args("attachment_id", c.attachment)), c.error);
    EXPECT_EQ(app_->lines().size(), lines_before + (c.dialog ? 1 : 0));
  }

  // Under an ordinary file no folder can be made.
  app_->queue_path_answer((blocker / "a.pdf").string());
  // Only the start of the message is compared, since the rest comes from the system error.
  const nlohmann::json write_failed = failure("mail_save_attachment", args("attachment_id", "a1"));
  EXPECT_EQ(write_failed["code"], "INTERNAL");
  EXPECT_TRUE(write_failed["message_fr"].get<std::string>().starts_with(
      "Ecriture fichier echouee : erreur d'entree/sortie : "))
      << write_failed;
}

TEST_F(Saving, StoreFailureIsInternalAndDemoModeReadsTheDemoDatabase) {
  add_attachment("a1", "m1", "a.pdf", "x");
  auto demo = open_mail_database(dir_ / "mail-demo.sqlite3");
  ASSERT_TRUE(demo);
  const MailDb demo_db(std::move(*demo));
  // From here commands read the demo database. Attachment a1 exists only in the main one, so
  // finding nothing proves there is no fallback to it.
  state_->replace_demo_db(demo_db);
  EXPECT_EQ(failure("mail_save_attachment", args("attachment_id", "a1")),
            command_error("VALIDATION", "Piece jointe introuvable.", false));

  {
    // The inner block releases the lock before the next command runs, so that command meets a
    // poisoned lock rather than one still held.
    auto guard = lock_mail_db(demo_db);
    ASSERT_TRUE(guard);
    guard->poison();
  }
  EXPECT_EQ(failure("mail_save_all_attachments", args("message_id", "m1")),
            command_error("INTERNAL", std::string(kPoisonedMailDbText), true));
}

TEST_F(Saving, AllAttachmentsGoUnderFreeNamesAndNothingIsReplaced) {
  add_attachment("a1", "m1", "rapport.pdf", "premier");
  add_attachment("a2", "m1", "rapport.pdf", "second");
  add_attachment("a3", "m1", "CON.txt", "console");
  add_attachment("a4", "m1", "logo.png", "image en ligne", Content::ByHash, /*is_inline=*/true);
  add_attachment("a5", "m1", "absent.txt", "", Content::Missing);
  add_attachment("a6", "m1", "rapport.pdf", "par chemin", Content::ByPath);
  // Of the six rows, the inline a4 and the contentless a5 are left out, which gives the count of
  // 4. One unreadable attachment does not stop the others.
  const auto folder = user_dir_ / "destination";
  user_file("destination/rapport.pdf", "deja la");
  app_->queue_path_answer(folder.string());

  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "m1")),
            (nlohmann::json{{"saved_dir", folder.string()}, {"count", 4}}));

  EXPECT_EQ(read_file(folder / "rapport.pdf"), "deja la");
  // The plain name is taken on disk, so a1 gets (1). Then a2 and a6 find the names just written
  // and get (2) and (3).
  EXPECT_EQ(read_file(folder / "rapport (1).pdf"), "premier");
  EXPECT_EQ(read_file(folder / "rapport (2).pdf"), "second");
  EXPECT_EQ(read_file(folder / "rapport (3).pdf"), "par chemin");
  EXPECT_EQ(read_file(folder / "_CON.txt"), "console");
  // Four saved files plus the one that was there before.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 5);

  // A second save into the same folder adds copies.
  app_->queue_path_answer(folder.string());
  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "m1"))["count"], 4);
  // The second run continues from what is on disk: (1) to (3) exist, so the first copy becomes
  // (4). The number goes before the extension, also for a name already changed to _CON.txt.
  EXPECT_EQ(read_file(folder / "rapport (4).pdf"), "premier");
  EXPECT_EQ(read_file(folder / "_CON (1).txt"), "console");
}

TEST_F(Saving, AllAttachmentsWithNothingToOfferOrNothingReadableOrNoChoice) {
  add_message("seulement-en-ligne", "acc", folder_id("acc", "inbox"), 2, 100);
  // Inline parts are not offered by this command, so a message with nothing else is answered
  // without opening a dialog.
  add_attachment("i1", "seulement-en-ligne", "logo.png", "x", Content::ByHash, /*is_inline=*/true);
  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "seulement-en-ligne")), nothing_saved());
  EXPECT_FALSE(dialog_shown());

  add_attachment("absent", "m1", "absent.txt", "", Content::Missing);
  // The missing content does not prevent the folder dialog here, unlike the single save, which
  // refuses before asking. The next call shows it by returning the chosen folder with nothing in
  // it.
  app_->queue_path_answer(std::optional<std::string>());
  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "m1")), nothing_saved());

  app_->queue_path_answer(user_dir_.path().string());
  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "m1")),
            (nlohmann::json{{"saved_dir", user_dir_.path().string()}, {"count", 0}}));
  EXPECT_TRUE(std::filesystem::is_empty(user_dir_.path()));
}

TEST_F(Saving, AllAttachmentsFailures) {
  add_attachment("a1", "m1", "a.pdf", "x");
  EXPECT_EQ(failure("mail_save_all_attachments", args("message_id", "inconnu")),
            command_error("VALIDATION", "Message introuvable.", false));
  EXPECT_FALSE(dialog_shown());

  // A dialog that breaks is a retryable error, whereas a cancelled one counts as success.
  app_->queue_path_answer(std::unexpected(std::string("fenetre fermee")));
  EXPECT_EQ(failure("mail_save_all_attachments", args("message_id", "m1")),
            command_error("INTERNAL", "Dialogue dossier interrompu : fenetre fermee", true));

  app_->queue_path_answer("smb://serveur/partage");
  EXPECT_EQ(
      failure("mail_save_all_attachments", args("message_id", "m1")),
      command_error("INTERNAL", "Dossier invalide : aucun chemin local pour smb://serveur/partage", true));
}

}  // namespace
}  // namespace zx::mail
