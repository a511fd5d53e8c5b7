/*
 * Checks how the composer picks files to attach and how received attachments are saved to disk.
 * Each test queues the answer a file dialog will give, runs a command through the fixture, and
 * compares the JSON answer, the files on disk and the effects the app recorded. Picking also
 * records which paths the composer may attach later, and the tests read that record back from the
 * shared state. Saving reads attachment rows and stored bytes that the tests put in place first.
 * Dialog answers must be queued before the command that uses them.
 */
#include <fmt/format.h>

#include <regex>
#include <set>

#include "core/blob_store.hpp"
#include "core/db.hpp"
#include "mail/state/mail_state.hpp"
#include "unit/mail/commands/compose_attachment_fixture.hpp"

namespace zx::mail {
namespace {

// 35 times 1024 times 1024 bytes, the exact total that is still accepted.
constexpr std::uintmax_t kLimit = 36'700'160;

// Tests of the picking command, with access to the record of picked paths and the refusal expected
// for an excessive total.
class Picking : public AttachmentCommands {
 protected:
  // Asks the state whether the composer may attach this path, which is what a successful pick is
  // meant to allow.
  bool picked(const std::filesystem::path& path) const {
    return state_->is_picked_path(PickedKind::File, path);
  }

  static nlohmann::json too_large() {
    return command_error("VALIDATION", "La taille totale des pieces jointes selectionnees depasse 35 Mo.",
                         false);
  }
};

TEST_F(Picking, DescribesEachChosenFileInOrderAndAllowsItsCanonicalPath) {
  const auto report = user_file("docs/Rapport.PDF", "12345");
  const auto notes = user_file("docs/notes", "abc");
  // The link has an unknown extension, so a name or type taken from the link and not from its
  // target would be noticed.
  const auto link = user_dir_ / "raccourci.zzq";
  std::filesystem::create_symlink(report, link);
  app_->queue_files_answer(std::vector<std::string>{report.string(), notes.string(), link.string()});

  const nlohmann::json files = result("mail_pick_attachment_files");

  ASSERT_EQ(files.size(), 3u);
  const std::string real_report = canonical_path_text(report);
  // The 4 fixes the UUID version and [89ab] its variant. regex_match demands that the whole id
  // fits.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const auto& file : files) {
    EXPECT_TRUE(std::regex_match(file["id"].get<std::string>(), uuid_v4)) << file;
    ids.insert(file["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 3u);
  // The id is random, so it is copied from the answer. Everything else must be equal, and an extra
  // or missing field would fail.
  EXPECT_EQ(files[0], (nlohmann::json{{"id", files[0]["id"]},
                                      {"filename", "Rapport.PDF"},
                                      {"mime_type", "application/pdf"},
                                      {"size_bytes", 5},
                                      {"local_path", real_report}}));
  EXPECT_EQ(files[1]["filename"], "notes");
  EXPECT_EQ(files[1]["mime_type"], "application/octet-stream");
  EXPECT_EQ(files[1]["size_bytes"], 3);
  // A link is described as the file it leads to.
  EXPECT_EQ(files[2]["local_path"], real_report);
  EXPECT_EQ(files[2]["filename"], "Rapport.PDF");
  EXPECT_EQ(files[2]["size_bytes"], 5);
  EXPECT_TRUE(picked(report));
  // The link's own path is accepted too, although the answer names only the file behind it.
  EXPECT_TRUE(picked(link));
  EXPECT_TRUE(picked(notes));
}

TEST_F(Picking, MimeTypeComesFromTheExtensionWithoutRegardToCase) {
  // The last extension decides, so "archive.tar.gz" is gzip. An unknown extension and a name
  // without a dot both fall back to the generic type.
  const struct {
    const char* name;
    const char* mime_type;
  } cases[] = {{"photo.JPG", "image/jpeg"},
               {"photo.jpg", "image/jpeg"},
               {"lettre.Pdf", "application/pdf"},
               {"archive.tar.gz", "application/gzip"},
               {"inconnu.zzq", "application/octet-stream"},
               {"sans-point", "application/octet-stream"}};
  std::vector<std::string> entries;
  for (const auto& c : cases) entries.push_back(user_file(c.name).string());
  app_->queue_files_answer(entries);

  const nlohmann::json files = result("mail_pick_attachment_files");

  ASSERT_EQ(files.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Case is ignored only for finding the type; the name keeps the case it has on disk.
    EXPECT_EQ(files[i]["filename"], cases[i].name);
    EXPECT_EQ(files[i]["mime_type"], cases[i].mime_type) << cases[i].name;
  }
}

TEST_F(Picking, CancelAnswersEmptyAndFailedDialogIsInternal) {
  const auto file = user_file("a.txt");
  // An empty optional stands for a dialog the user closed, which is a normal outcome with an empty
  // list. The unexpected value further down stands for a dialog that broke.
  app_->queue_files_answer(std::optional<std::vector<std::string>>());
  EXPECT_EQ(result("mail_pick_attachment_files"), nlohmann::json::array());
  EXPECT_FALSE(picked(file));

  app_->queue_files_answer(std::unexpected(std::string("fenetre fermee")));
  EXPECT_EQ(failure("mail_pick_attachment_files"),
            command_error("INTERNAL", "Dialogue fichiers interrompu : fenetre fermee", true));
}

TEST_F(Picking, TotalUpToThirtyFiveMegabytesIsAcceptedOneByteMoreIsRefused) {
  // Half the limit is 18'350'080 bytes. Taking the rest by subtraction makes both files add up to
  // the limit exactly.
  const auto half = sparse_file("moitie.bin", kLimit / 2);
  const auto rest = sparse_file("reste.bin", kLimit - kLimit / 2);
  const auto one = user_file("un-octet.bin", "x");
  const auto after = user_file("apres.bin", "y");

  app_->queue_files_answer(std::vector<std::string>{half.string(), rest.string()});
  // Exactly at the limit is accepted. The next call picks the same two files again and they still
  // fit, so each call counts its own total from zero.
  EXPECT_EQ(result("mail_pick_attachment_files").size(), 2u);

  // The third file brings the total to one byte over the limit. The fourth would come after the
  // refusal, so it shows that the work stops there.
  app_->queue_files_answer(
      std::vector<std::string>{half.string(), rest.string(), one.string(), after.string()});
  EXPECT_EQ(failure("mail_pick_attachment_files"), too_large());
  // The files described before the limit was crossed stay allowed; the rest never were.
  EXPECT_TRUE(picked(half));
  EXPECT_TRUE(picked(rest));
  EXPECT_FALSE(picked(one));
  EXPECT_FALSE(picked(after));
}

TEST_F(Picking, SingleFileOverTheLimitIsRefused) {
  const auto big = sparse_file("gros.iso", kLimit + 1);
  app_->queue_files_answer(std::vector<std::string>{big.string()});
  EXPECT_EQ(failure("mail_pick_attachment_files"), too_large());
  // The size is checked before the path is allowed, so a file that crosses the limit by itself
  // leaves no permission behind.
  EXPECT_FALSE(picked(big));
}

TEST_F(Picking, SameFileInTwoCallsGetsTwoIds) {
  const auto file = user_file("a.txt");
  app_->queue_files_answer(std::vector<std::string>{file.string()});
  // Two answers are queued at once, one for each of the two calls below.
  app_->queue_files_answer(std::vector<std::string>{file.string()});
  const auto first = result("mail_pick_attachment_files");
  const auto second = result("mail_pick_attachment_files");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // An id belongs to one pick and not to the file, so the same file can be attached twice and told
  // apart.
  EXPECT_NE(first[0]["id"], second[0]["id"]);
  EXPECT_EQ(first[0]["local_path"], second[0]["local_path"]);
}

TEST_F(Picking, UnsafeNamesAreAnsweredSanitisedWhileThePathStaysReal) {
  // CON is a reserved device name on Windows, even with an extension, so it gets a leading
  // underscore. The colon and question mark in the next name are replaced one by one.
  const auto device = user_file("CON.txt");
  const auto colon = user_file("a:b?.txt");
  // The byte e9 is an accented e in Latin-1, but followed by a dot it is not valid UTF-8.
  const auto latin1 = user_file("caf\xe9.txt");
  app_->queue_files_answer(std::vector<std::string>{device.string(), colon.string(), latin1.string()});

  const nlohmann::json files = result("mail_pick_attachment_files");

  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["filename"], "_CON.txt");
  EXPECT_EQ(files[0]["local_path"], canonical_path_text(device));
  EXPECT_EQ(files[1]["filename"], "a_b_.txt");
  EXPECT_EQ(files[1]["local_path"], canonical_path_text(colon));
  // A name that is not UTF-8 gets the neutral name; its path is shown with a replacement character.
  EXPECT_EQ(files[2]["filename"], "piece-jointe");
  // The .txt extension does not help here: along with the neutral name the file gets the generic
  // type.
  EXPECT_EQ(files[2]["mime_type"], "application/octet-stream");
  // The bytes ef bf bd are the UTF-8 form of U+FFFD. They take the place of the one unreadable
  // byte, so this text no longer names the file on disk.
  EXPECT_EQ(files[2]["local_path"], canonical_path_text(user_dir_.path()) + "/caf\xef\xbf\xbd.txt");
  // The permission holds for the real path with its original byte, not for the text shown in the
  // answer.
  EXPECT_TRUE(picked(latin1));
}

TEST_F(Picking, FileUrlsAreReadAndOtherUrlsSkipped) {
  const auto spaced = user_file("mon fichier.txt", "abcd");
  // The space is written as %20 and must be decoded, or the file would not be found.
  const std::string url = "file://" + canonical_path_text(user_dir_.path()) + "/mon%20fichier.txt";
  // A remote scheme, a file URL naming another machine and a relative path give no local file.
  // They are dropped without an error, and the one usable entry is still answered.
  app_->queue_files_answer(std::vector<std::string>{"sftp://serveur/partage/x.txt", url,
                                                    "file://autre-machine/x.txt", "relatif.txt"});

  const nlohmann::json files = result("mail_pick_attachment_files");

  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["local_path"], canonical_path_text(spaced));
  EXPECT_EQ(files[0]["size_bytes"], 4);
}

TEST_F(Picking, FileGoneBeforeItsSizeIsReadFailsTheWholeCall) {
  const auto kept = user_file("present.txt");
  // The missing file comes second on purpose: the first is already allowed when the call fails,
  // and that permission is not taken back.
  app_->queue_files_answer(std::vector<std::string>{kept.string(), (user_dir_ / "disparu.txt").string()});
  EXPECT_EQ(failure("mail_pick_attachment_files"),
            command_error("INTERNAL", "Lecture fichier impossible : No such file or directory", true));
  EXPECT_TRUE(picked(kept));
}

// Tests of the two saving commands. The constructor gives them one account with the message m1 in
// its inbox, and each test adds the attachments it needs.
class Saving : public AttachmentCommands {
 protected:
  Saving() {
    add_account("acc", "moi@example.ch");
    add_message("m1", "acc", folder_id("acc", "inbox"), 1, 100);
  }

  // ByHash stores both the hash and the blob path, ByPath leaves the hash NULL so that the path
  // alone must lead to the bytes, and Missing leaves both NULL, like content that is not in the
  // local cache.
  enum class Content { ByHash, ByPath, Missing };

  // An attachment row of `message`; its bytes in the blob store unless `content` is Missing.
  void add_attachment(std::string_view id, std::string_view message, std::string_view filename,
                      std::string_view bytes, Content content = Content::ByHash, bool is_inline = false) {
    // NULL has to reach the SQL without quotes, so the quotes are added with the value and not in
    // the statement.
    std::string hash = "NULL";
    std::string relpath = "NULL";
    if (content != Content::Missing) {
      auto blob = core::store_blob(state_->blobs_dir(), bytes);
      // A failed ASSERT only leaves this helper, not the test that called it. It also requires the
      // helper to return void.
      ASSERT_TRUE(blob);
      if (content == Content::ByHash) hash = fmt::format("'{}'", blob->sha256_hex);
      relpath = fmt::format("'{}'", blob->relpath);
    }
    // Values are put into the SQL text as they are, so an id or name with a single quote would
    // break the statement. The type is application/pdf whatever the file name says.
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

  // Searches the recorded effects of the whole test, so it can only show that no dialog has opened
  // so far. Check it before the first command that is meant to open one.
  bool dialog_shown() const {
    for (const std::string& line : app_->lines()) {
      if (line.find("\"dialog\"") != std::string::npos) return true;
    }
    return false;
  }

  // The answer to a save of all attachments that has nothing to offer or was cancelled, as opposed
  // to one that wrote no file into a chosen folder.
  static nlohmann::json nothing_saved() { return {{"saved_dir", nullptr}, {"count", 0}}; }

  static constexpr std::string_view kAbsent =
      "Contenu de la piece jointe absent du cache local. Synchronisez le dossier puis reessayez.";
};

TEST_F(Saving, OneAttachmentIsWrittenAtTheChosenPathReplacingWhatWasThere) {
  add_attachment("a1", "m1", "fac/ture:1.pdf", "%PDF-nouveau");
  // The old content is two bytes longer than the new one, so a write that did not cut the file
  // short would leave a visible tail.
  const auto target = user_file("choisi.pdf", "ancien contenu");
  app_->queue_path_answer(target.string());

  EXPECT_EQ(result("mail_save_attachment", args("attachment_id", "a1")),
            (nlohmann::json{{"saved_path", target.string()}}));

  EXPECT_EQ(read_file(target), "%PDF-nouveau");
  ASSERT_EQ(app_->lines().size(), 1u);
  // The stored name "fac/ture:1.pdf" holds a slash and a colon. Both become underscores before the
  // name is proposed, so it cannot point into another folder.
  EXPECT_EQ(nlohmann::json::parse(app_->lines()[0])["proposed_name"], "fac_ture_1.pdf");
  // A saved file is the user's, not something the composer may attach.
  EXPECT_FALSE(state_->is_picked_path(PickedKind::File, target));
}

TEST_F(Saving, OneAttachmentComesFromItsStoredPathAndMayBeInline) {
  // The row has no hash, so the bytes must be found through the blob path. Being inline does not
  // stop an attachment from being saved when it is asked for by id.
  add_attachment("a1", "m1", "logo.png", "PNG-octets", Content::ByPath, /*is_inline=*/true);
  app_->queue_path_answer("file://" + canonical_path_text(user_dir_.path()) + "/mon%20logo.png");

  const nlohmann::json saved = result("mail_save_attachment", args("attachment_id", "a1"));

  // The dialog's file URL is answered as a plain decoded path, with %20 turned back into a space.
  EXPECT_EQ(saved["saved_path"], canonical_path_text(user_dir_.path()) + "/mon logo.png");
  EXPECT_EQ(read_file(user_dir_ / "mon logo.png"), "PNG-octets");
}

TEST_F(Saving, OneAttachmentCancelledAnswersNullAndWritesNothing) {
  add_attachment("a1", "m1", "a.pdf", "x");
  // Closing the dialog is not an error: the path is null and the folder stays empty.
  app_->queue_path_answer(std::optional<std::string>());
  EXPECT_EQ(result("mail_save_attachment", args("attachment_id", "a1")),
            (nlohmann::json{{"saved_path", nullptr}}));
  EXPECT_TRUE(std::filesystem::is_empty(user_dir_.path()));
}

TEST_F(Saving, OneAttachmentFailures) {
  add_attachment("a1", "m1", "a.pdf", "x");
  add_attachment("absent", "m1", "absent.pdf", "", Content::Missing);
  const auto blocker = user_file("fichier-ordinaire");
  // The first two cases fail before a dialog opens, so the user is not asked for a place to save
  // something that cannot be saved. The last two fail because of what the dialog gives back.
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
    // An answer is queued only where a dialog is expected; an unused one would be left for the
    // next case.
    if (c.dialog) app_->queue_path_answer(*c.dialog);
    const std::size_t lines_before = app_->lines().size();
    EXPECT_EQ(failure("mail_save_attachment", args("attachment_id", c.attachment)), c.error);
    // A dialog adds exactly one recorded line, so this also catches one that opens when none
    // should.
    EXPECT_EQ(app_->lines().size(), lines_before + (c.dialog ? 1 : 0));
  }

  // Under an ordinary file no folder can be made.
  app_->queue_path_answer((blocker / "a.pdf").string());
  // The path runs through an ordinary file, so the write fails. The text after the fixed start
  // comes from the system and is not compared.
  const nlohmann::json write_failed = failure("mail_save_attachment", args("attachment_id", "a1"));
  EXPECT_EQ(write_failed["code"], "INTERNAL");
  EXPECT_TRUE(write_failed["message_fr"].get<std::string>().starts_with(
      "Ecriture fichier echouee : erreur d'entree/sortie : "))
      << write_failed;
}

TEST_F(Saving, StoreFailureIsInternalAndDemoModeReadsTheDemoDatabase) {
  add_attachment("a1", "m1", "a.pdf", "x");
  // The demo database is opened new and holds no attachments, while a1 exists in the user's own
  // database.
  auto demo = open_mail_database(dir_ / "mail-demo.sqlite3");
  ASSERT_TRUE(demo);
  const MailDb demo_db(std::move(*demo));
  state_->replace_demo_db(demo_db);
  // Not finding a1 proves that demo mode reads the demo database and does not fall back to the
  // user's.
  EXPECT_EQ(failure("mail_save_attachment", args("attachment_id", "a1")),
            command_error("VALIDATION", "Piece jointe introuvable.", false));

  {
    // The block lets go of the guard before the next command needs the same database. The poisoned
    // mark outlasts the guard.
    auto guard = lock_mail_db(demo_db);
    ASSERT_TRUE(guard);
    guard->poison();
  }
  // The state was given the same database as demo_db, so poisoning it here is seen by the command,
  // which answers a retryable internal error.
  EXPECT_EQ(failure("mail_save_all_attachments", args("message_id", "m1")),
            command_error("INTERNAL", std::string(kPoisonedMailDbText), true));
}

TEST_F(Saving, AllAttachmentsGoUnderFreeNamesAndNothingIsReplaced) {
  // Of the six rows, the inline a4 and the absent a5 are passed over and four are written. Three
  // share one name, so they also collide with each other.
  add_attachment("a1", "m1", "rapport.pdf", "premier");
  add_attachment("a2", "m1", "rapport.pdf", "second");
  add_attachment("a3", "m1", "CON.txt", "console");
  add_attachment("a4", "m1", "logo.png", "image en ligne", Content::ByHash, /*is_inline=*/true);
  add_attachment("a5", "m1", "absent.txt", "", Content::Missing);
  add_attachment("a6", "m1", "rapport.pdf", "par chemin", Content::ByPath);
  const auto folder = user_dir_ / "destination";
  // This creates the folder as well, and its file already occupies the plain name.
  user_file("destination/rapport.pdf", "deja la");
  app_->queue_path_answer(folder.string());

  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "m1")),
            (nlohmann::json{{"saved_dir", folder.string()}, {"count", 4}}));

  EXPECT_EQ(read_file(folder / "rapport.pdf"), "deja la");
  // The plain name is taken by the older file, so the numbering starts at (1) and goes up in the
  // order of the rows.
  EXPECT_EQ(read_file(folder / "rapport (1).pdf"), "premier");
  EXPECT_EQ(read_file(folder / "rapport (2).pdf"), "second");
  EXPECT_EQ(read_file(folder / "rapport (3).pdf"), "par chemin");
  EXPECT_EQ(read_file(folder / "_CON.txt"), "console");
  // Four saved files and the one already there make five, so neither the inline image nor the
  // absent file left anything behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 5);

  // A second save into the same folder adds copies.
  app_->queue_path_answer(folder.string());
  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "m1"))["count"], 4);
  // Names up to (3) are taken by now, so the first attachment moves on to (4), while "_CON.txt"
  // gets its first number.
  EXPECT_EQ(read_file(folder / "rapport (4).pdf"), "premier");
  EXPECT_EQ(read_file(folder / "_CON (1).txt"), "console");
}

TEST_F(Saving, AllAttachmentsWithNothingToOfferOrNothingReadableOrNoChoice) {
  // This message has an inline image and nothing else, so there is nothing to offer and the user
  // is not asked for a folder.
  add_message("seulement-en-ligne", "acc", folder_id("acc", "inbox"), 2, 100);
  add_attachment("i1", "seulement-en-ligne", "logo.png", "x", Content::ByHash, /*is_inline=*/true);
  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "seulement-en-ligne")), nothing_saved());
  EXPECT_FALSE(dialog_shown());

  // An attachment whose bytes are absent still counts as something to offer, so a dialog opens
  // here. Cancelling it gives the same answer as having nothing to save.
  add_attachment("absent", "m1", "absent.txt", "", Content::Missing);
  app_->queue_path_answer(std::optional<std::string>());
  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "m1")), nothing_saved());

  // With a folder chosen, absent bytes are skipped and the count is 0. Saving the same attachment
  // by itself would be an error instead.
  app_->queue_path_answer(user_dir_.path().string());
  EXPECT_EQ(result("mail_save_all_attachments", args("message_id", "m1")),
            (nlohmann::json{{"saved_dir", user_dir_.path().string()}, {"count", 0}}));
  EXPECT_TRUE(std::filesystem::is_empty(user_dir_.path()));
}

TEST_F(Saving, AllAttachmentsFailures) {
  add_attachment("a1", "m1", "a.pdf", "x");
  // The message is looked up before the dialog, so an unknown id is refused without asking for a
  // folder.
  EXPECT_EQ(failure("mail_save_all_attachments", args("message_id", "inconnu")),
            command_error("VALIDATION", "Message introuvable.", false));
  EXPECT_FALSE(dialog_shown());

  // A broken dialog is an error that may be retried, unlike a cancelled one, which answers that
  // nothing was saved.
  app_->queue_path_answer(std::unexpected(std::string("fenetre fermee")));
  EXPECT_EQ(failure("mail_save_all_attachments", args("message_id", "m1")),
            command_error("INTERNAL", "Dialogue dossier interrompu : fenetre fermee", true));

  // A network address has no local path, so it is refused before a file is written, and the
  // message repeats the address.
  app_->queue_path_answer("smb://serveur/partage");
  EXPECT_EQ(
      failure("mail_save_all_attachments", args("message_id", "m1")),
      command_error("INTERNAL", "Dossier invalide : aucun chemin local pour smb://serveur/partage", true));
}

}  // namespace
}  // namespace zx::mail
