/*
 * Drives the command that lets the user pick attachment files and checks both its JSON answer and
 * which paths the shared state then allows. Each test makes files in its own folder and queues the
 * dialog's answer before calling, because the command takes that answer while it runs. The tests
 * then ask the MailState given to the dispatcher whether a path is now allowed. That permission is
 * recorded file by file as the command goes, so a call that fails part way can still leave earlier
 * files allowed.
 */
#include <regex>
#include <set>

#include "mail/state/picked_paths.hpp"
#include "unit/mail/commands/compose_attachment_fixture.hpp"

namespace zx::mail {
namespace {

// 35 * 1024 * 1024 = 36,700,160 bytes. The limit is inclusive: a selection of exactly this size
// passes and 36,700,161 is refused.
constexpr std::uintmax_t kLimit = 36'700'160;

class Picking : public AttachmentCommands {
 protected:
  // Accepts a path as the test wrote it, so a symbolic link can be asked about as well as the file
  // it leads to.
  bool picked(const std::filesystem::path& path) const {
    return state_->is_picked_path(PickedKind::File, path);
  }

  // The refusal is the same whether one file or the sum of several crosses the limit, and it is
  // marked as not worth retrying.
  static nlohmann::json too_large() {
    return command_error("VALIDATION", "La taille totale des pieces jointes selectionnees depasse 35 Mo.",
                         false);
  }
};

TEST_F(Picking, DescribesEachChosenFileInOrderAndAllowsItsCanonicalPath) {
  const auto report = user_file("docs/Rapport.PDF", "12345");
  const auto notes = user_file("docs/notes", "abc");
  // The link's own name and extension differ from its target's, so an answer built from the link
  // itself would show up in the checks below.
  const auto link = user_dir_ / "raccourci.zzq";
  std::filesystem::create_symlink(report, link);
  app_->queue_files_answer(std::vector<std::string>{report.string(), notes.string(), link.string()});

  const nlohmann::json files = result("mail_pick_attachment_files");

  ASSERT_EQ(files.size(), 3u);
  const std::string real_report = canonical_path_text(report);
  // The version digit must be 4 and the variant digit one of 8, 9, a or b, which is the form of a
  // random UUID.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const auto& file : files) {
    EXPECT_TRUE(std::regex_match(file["id"].get<std::string>(), uuid_v4)) << file;
    ids.insert(file["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 3u);
  // The id is random, so it is copied from the answer. Comparing the whole object also fails on a
  // missing or an additional key.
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
  EXPECT_TRUE(picked(link));
  EXPECT_TRUE(picked(notes));
}

TEST_F(Picking, MimeTypeComesFromTheExtensionWithoutRegardToCase) {
  // Only the last extension counts: archive.tar.gz is gzip. An unknown extension and a name
  // without a dot both fall back to application/octet-stream.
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
  // Entries are queued in table order, and the loop below pairs files[i] with cases[i], so it also
  // relies on the answer keeping that order.
  for (const auto& c : cases) entries.push_back(user_file(c.name).string());
  app_->queue_files_answer(entries);

  const nlohmann::json files = result("mail_pick_attachment_files");

  ASSERT_EQ(files.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(files[i]["filename"], cases[i].name);
    EXPECT_EQ(files[i]["mime_type"], cases[i].mime_type) << cases[i].name;
  }
}

TEST_F(Picking, CancelAnswersEmptyAndFailedDialogIsInternal) {
  const auto file = user_file("a.txt");
  // An empty optional stands for a cancelled dialog, which is a success with an empty list. The
  // unexpected value further down stands for a dialog that broke, which is a retryable error.
  app_->queue_files_answer(std::optional<std::vector<std::string>>());
  EXPECT_EQ(result("mail_pick_attachment_files"), nlohmann::json::array());
  EXPECT_FALSE(picked(file));

  app_->queue_files_answer(std::unexpected(std::string("fenetre fermee")));
  EXPECT_EQ(failure("mail_pick_attachment_files"),
            command_error("INTERNAL", "Dialogue fichiers interrompu : fenetre fermee", true));
}

TEST_F(Picking, TotalUpToThirtyFiveMegabytesIsAcceptedOneByteMoreIsRefused) {
  const auto half = sparse_file("moitie.bin", kLimit / 2);
  // Taking the rest by subtraction makes the two sizes add up to exactly kLimit, here 18,350,080 +
  // 18,350,080, with no rounding loss.
  const auto rest = sparse_file("reste.bin", kLimit - kLimit / 2);
  const auto one = user_file("un-octet.bin", "x");
  const auto after = user_file("apres.bin", "y");

  app_->queue_files_answer(std::vector<std::string>{half.string(), rest.string()});
  EXPECT_EQ(result("mail_pick_attachment_files").size(), 2u);

  // The running total reaches 36,700,160 after the second file and 36,700,161 with the third, so
  // the call stops there and the fourth file is never reached.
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
  EXPECT_FALSE(picked(big));
}

TEST_F(Picking, SameFileInTwoCallsGetsTwoIds) {
  const auto file = user_file("a.txt");
  app_->queue_files_answer(std::vector<std::string>{file.string()});
  // Two answers are queued up front and each call takes one. Ids belong to a pick, not to a path,
  // so the same file may be attached twice.
  app_->queue_files_answer(std::vector<std::string>{file.string()});
  const auto first = result("mail_pick_attachment_files");
  const auto second = result("mail_pick_attachment_files");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0]["id"], second[0]["id"]);
  EXPECT_EQ(first[0]["local_path"], second[0]["local_path"]);
}

TEST_F(Picking, UnsafeNamesAreAnsweredSanitisedWhileThePathStaysReal) {
  const auto device = user_file("CON.txt");
  const auto colon = user_file("a:b?.txt");
  // The byte e9 is Latin-1 and not valid UTF-8 here. The file system must accept such raw bytes,
  // and also a colon and a question mark, in a file name.
  const auto latin1 = user_file("caf\xe9.txt");
  app_->queue_files_answer(std::vector<std::string>{device.string(), colon.string(), latin1.string()});

  const nlohmann::json files = result("mail_pick_attachment_files");

  ASSERT_EQ(files.size(), 3u);
  // CON is a reserved device name on Windows even with an extension, so it gets a leading
  // underscore. In the next name each forbidden character becomes one underscore.
  EXPECT_EQ(files[0]["filename"], "_CON.txt");
  EXPECT_EQ(files[0]["local_path"], canonical_path_text(device));
  EXPECT_EQ(files[1]["filename"], "a_b_.txt");
  EXPECT_EQ(files[1]["local_path"], canonical_path_text(colon));
  // A name that is not UTF-8 gets the neutral name; its path is shown with a replacement character.
  EXPECT_EQ(files[2]["filename"], "piece-jointe");
  // The neutral name has no extension, and the type is the generic one although the file on disk
  // ends in .txt.
  EXPECT_EQ(files[2]["mime_type"], "application/octet-stream");
  // The bytes ef bf bd are U+FFFD in UTF-8. The text in the answer therefore no longer names the
  // real file, yet the lookup by the original bytes below still succeeds.
  EXPECT_EQ(files[2]["local_path"], canonical_path_text(user_dir_.path()) + "/caf\xef\xbf\xbd.txt");
  EXPECT_TRUE(picked(latin1));
}

TEST_F(Picking, FileUrlsAreReadAndOtherUrlsSkipped) {
  const auto spaced = user_file("mon fichier.txt", "abcd");
  const std::string url = "file://" + canonical_path_text(user_dir_.path()) + "/mon%20fichier.txt";
  // Three of the four entries are dropped without an error: a scheme other than file, a file URL
  // naming another host, and a relative path. Only the local URL remains, with %20 decoded to a
  // space.
  app_->queue_files_answer(std::vector<std::string>{"sftp://serveur/partage/x.txt", url,
                                                    "file://autre-machine/x.txt", "relatif.txt"});

  const nlohmann::json files = result("mail_pick_attachment_files");

  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["local_path"], canonical_path_text(spaced));
  EXPECT_EQ(files[0]["size_bytes"], 4);
}

TEST_F(Picking, FileGoneBeforeItsSizeIsReadFailsTheWholeCall) {
  const auto kept = user_file("present.txt");
  // The existing file comes first on purpose: it is described and allowed before the missing one
  // fails the call, which is what the last check sees.
  app_->queue_files_answer(std::vector<std::string>{kept.string(), (user_dir_ / "disparu.txt").string()});
  EXPECT_EQ(failure("mail_pick_attachment_files"),
            command_error("INTERNAL", "Lecture fichier impossible : No such file or directory", true));
  EXPECT_TRUE(picked(kept));
}

}  // namespace
}  // namespace zx::mail
