/*
 * Checks the writing of a hand-off into a local folder: the files, or the message text when there
 * are none, and a JSON manifest that names them. The result's document id is also the manifest's
 * file name, which is how the tests find it. File names are made fit for the file system and do
 * not replace existing entries. Whether a missing folder is created depends on its kind: the
 * default one is, a configured one is refused. The remaining tests cover folders that are not
 * folders, lie on kernel file systems, cannot be written or are reached through links.
 */
#include "mail/kelvo/kelvo_intake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "support/kelvo_handoff_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/without_privileges.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

class KelvoIntake : public ::testing::Test {
 protected:
  KelvoIntake() {
    message_.id = "0190c7b2-0000-7000-8000-000000000001";
    // The accent and the quotes show how the manifest encodes text: quotes are escaped, while the
    // accent stays as UTF-8.
    message_.from_name = "Régie \"Sud\"";
    message_.received_at = 1700000000;
  }

  // Binary mode keeps the bytes as they are, so the manifest can be compared exactly. A file that
  // cannot be opened reads as empty, like a file without content.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The folder's entries, sorted.
  std::vector<std::string> entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The manifest named by a result's document id.
  std::string manifest_of(const fs::path& folder, const KelvoSendResultDto& result) const {
    return read(folder / (*result.document_id + ".manifest.json"));
  }

  test::TempDir dir_;
  const fs::path intake_ = dir_ / "intake";
  MessageDetailDto message_ = test::invoice_message();
};

TEST_F(KelvoIntake, WritesTheFilesThenTheManifestLaidOutExactly) {
  // The second file has no content and no type, yet it must still be created and listed.
  const std::vector<KelvoHandoffFile> files = {{"facture.pdf", "application/pdf", "%PDF-1"},
                                               {"vide.txt", "", ""}};
  const std::int64_t before = core::now_unix();
  const auto result = drop_to_intake_folder(intake_, IntakeFolder::Default, message_, files);
  ASSERT_TRUE(result) << result.error().text;

  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->kelvo_status, "classified");
  EXPECT_EQ(result->destination, "local");
  EXPECT_EQ(result->message_fr,
            "2 fichier(s) depose(s) en local dans Kelvo Cabinet (nLPD, zero transfert cloud).");
  ASSERT_TRUE(result->document_id);
  // The 7 that opens the third group is the version digit of a time-ordered UUID.
  EXPECT_TRUE(std::regex_match(
      *result->document_id,
      std::regex("kelvo-local-[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));

  EXPECT_EQ(read(intake_ / "facture.pdf"), "%PDF-1");
  EXPECT_EQ(read(intake_ / "vide.txt"), "");
  const std::string manifest = manifest_of(intake_, *result);
  // The export time is the one manifest value the test cannot know beforehand. It is read from the
  // manifest, bounded by the clock before and after the call, then put into the expected text.
  const std::regex exported(R"("exported_at": (\d+),)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(manifest, match, exported));
  const std::int64_t exported_at = std::stoll(match[1]);
  EXPECT_GE(exported_at, before);
  EXPECT_LE(exported_at, core::now_unix());
  // The comparison is byte for byte: key order, two-space indentation and no newline after the
  // last brace are part of the format.
  EXPECT_EQ(manifest,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"source\": \"zerbanix-mail-v2\",\n"
            "  \"message_id\": \"0190c7b2-0000-7000-8000-000000000001\",\n"
            "  \"from_email\": \"factures@regie.example\",\n"
            "  \"from_name\": \"Régie \\\"Sud\\\"\",\n"
            "  \"subject\": \"Facture mars\",\n"
            "  \"received_at\": 1700000000,\n"
            "  \"exported_at\": " +
                std::to_string(exported_at) +
                ",\n"
                "  \"files\": [\n"
                "    \"facture.pdf\",\n"
                "    \"vide.txt\"\n"
                "  ]\n"
                "}");
}

TEST_F(KelvoIntake, NameClashesTakeNumberedNamesAndNothingIsReplaced) {
  fs::create_directories(intake_);
  std::ofstream(intake_ / "facture.pdf") << "ancien";
  // The existing file keeps its name, so the two new ones take (1) and (2), placed before the
  // extension. In "../../etc/passwd" the slashes become underscores and the leading dots go,
  // giving "_.._etc_passwd", a plain name inside the folder.
  const std::vector<KelvoHandoffFile> files = {{"facture.pdf", "application/pdf", "un"},
                                               {"facture.pdf", "application/pdf", "deux"},
                                               {"../../etc/passwd", "text/plain", "trois"}};
  const auto result = drop_to_intake_folder(intake_, IntakeFolder::Default, message_, files);
  ASSERT_TRUE(result) << result.error().text;

  EXPECT_EQ(read(intake_ / "facture.pdf"), "ancien");
  EXPECT_EQ(read(intake_ / "facture (1).pdf"), "un");
  EXPECT_EQ(read(intake_ / "facture (2).pdf"), "deux");
  EXPECT_EQ(read(intake_ / "_.._etc_passwd"), "trois");
  // The manifest must list the names really written, not the ones asked for, or its reader would
  // pick up the old "facture.pdf".
  EXPECT_NE(manifest_of(intake_, *result)
                .find("\"files\": [\n    \"facture (1).pdf\",\n    \"facture (2).pdf\",\n"
                      "    \"_.._etc_passwd\"\n  ]"),
            std::string::npos);
  // Five entries: the old file, the three new ones and the manifest.
  EXPECT_EQ(entries(intake_).size(), 5u);  // no temporary file left behind
}

TEST_F(KelvoIntake, LongNamesAreKeptWithinTheFileSystemsLimit) {
  std::string long_name;
  // The usual limit of 255 applies to bytes, not characters. This name has 154 characters, which a
  // count of characters would let through, but 454 bytes with its extension.
  for (int i = 0; i < 150; ++i) long_name += "\u20ac";  // 450 bytes in 150 characters
  long_name += ".pdf";
  const auto result = drop_to_intake_folder(intake_, IntakeFolder::Default, message_, {{long_name, "", "x"}});
  ASSERT_TRUE(result) << result.error().text;
  for (const std::string& name : entries(intake_)) EXPECT_LE(name.size(), 255u) << name;
}

TEST_F(KelvoIntake, AMessageWithoutFilesHandsOverItsTextNamedAfterTheSubject) {
  struct Case {
    std::string from_name, subject, body, file_name, text;
  };
  // The name replaces ":" and "?" with underscores, while the text keeps the subject unchanged. An
  // empty subject falls back to "telechargement", and an empty sender name leaves two spaces after
  // "De:". In the last row the 52-character subject is cut to 48 characters, 47 "x" and one "é",
  // so the cut counts characters and does not split the two-byte "é".
  const std::vector<Case> cases = {
      {"Régie", "Facture: mars?", "Bonjour", "mail-Facture_ mars_.txt",
       "De: Régie <factures@regie.example>\nObjet: Facture: mars?\n\nBonjour"},
      {"", "", "", "mail-telechargement.txt", "De:  <factures@regie.example>\nObjet: \n\n"},
      {"A", std::string(47, 'x') + "\u00e9\u00e9zzz", "b", "mail-" + std::string(47, 'x') + "\u00e9.txt",
       "De: A <factures@regie.example>\nObjet: " + std::string(47, 'x') + "\u00e9\u00e9zzz\n\nb"},
  };
  for (const Case& c : cases) {
    // A folder for each row keeps file names and manifests of different rows apart.
    test::TempDir folder;
    message_.from_name = c.from_name;
    message_.subject = c.subject;
    message_.body_text = c.body;
    const auto result = drop_to_intake_folder(folder.path(), IntakeFolder::Default, message_, {});
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->message_fr,
              "1 fichier(s) depose(s) en local dans Kelvo Cabinet (nLPD, zero transfert cloud).");
    EXPECT_EQ(read(folder / c.file_name), c.text) << c.subject;
    EXPECT_NE(manifest_of(folder.path(), *result).find("\"files\": [\n    \"" + c.file_name + "\"\n  ]"),
              std::string::npos);
  }
}

TEST_F(KelvoIntake, MissingParentsAreCreated) {
  // Neither the intake folder nor the two levels below it exist yet, so three folders have to be
  // made.
  const fs::path deep = intake_ / "a" / "b";
  const auto result = drop_to_intake_folder(deep, IntakeFolder::Default, message_, {{"f.txt", "", "x"}});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(read(deep / "f.txt"), "x");
}

// A configured folder gone since it was checked (a shared drive unmounted) is refused: made again, its
// path would take the files onto the local disk. Present, it takes them as the default folder does.
TEST_F(KelvoIntake, AConfiguredFolderIsNeverCreated) {
  // The second path lacks its parents as well, so creating just part of it would also be noticed
  // by the check after the loop.
  for (const fs::path& gone : {intake_, intake_ / "a" / "b"}) {
    const auto result = drop_to_intake_folder(gone, IntakeFolder::Configured, message_, {{"f.txt", "", "x"}});
    ASSERT_FALSE(result) << gone;
    EXPECT_EQ(result.error().text, "Dossier Kelvo Cabinet indisponible : " + gone.string() +
                                       " (introuvable). Rien n'a ete depose ; verifiez le dossier dans les "
                                       "reglages.");
    // The flag marks a folder refused for what it is, as opposed to a write that failed; the
    // hand-off reports such a refusal as a validation error.
    EXPECT_TRUE(result.error().folder_refused);
  }
  EXPECT_FALSE(fs::exists(intake_));
  fs::create_directories(intake_);
  const auto result =
      drop_to_intake_folder(intake_, IntakeFolder::Configured, message_, {{"f.txt", "", "x"}});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(read(intake_ / "f.txt"), "x");
}

// A folder that is not one, or that lies on a kernel file system, takes nothing. The default folder's
// refusal says it could not be made; a configured one is never made, so it is told as unusable, named.
TEST_F(KelvoIntake, WritesOnlyIntoAFolderOffTheKernelsFileSystems) {
  fs::create_directories(intake_);
  std::ofstream(dir_ / "file") << "x";
  // The links show that the target decides: a link to a file is no folder, and a link to a kernel
  // folder is refused like the folder itself.
  fs::create_symlink(dir_ / "file", dir_ / "link-to-file");
  fs::create_directory_symlink("/proc/sys", dir_ / "link-to-proc");
  // This is the operating system's own wording for the error, hence English among the French
  // texts.
  const std::string not_a_folder = "Not a directory";
  const std::string kernel = "le dossier est sur un systeme de fichiers du noyau";
  struct Case {
    fs::path folder;
    std::string why;
  };
  // The second row goes through a file as if it were a folder, so its parent cannot be created
  // either.
  const std::vector<Case> cases = {
      {dir_ / "file", not_a_folder},
      {dir_ / "file" / "below", not_a_folder},
      {dir_ / "link-to-file", not_a_folder},
      {"/proc/sys", kernel},
      {"/sys/kernel", kernel},
      {dir_ / "link-to-proc", kernel},
  };
  for (const Case& c : cases) {
    for (const IntakeFolder kind : {IntakeFolder::Default, IntakeFolder::Configured}) {
      const bool configured = kind == IntakeFolder::Configured;
      const auto result = drop_to_intake_folder(c.folder, kind, message_, {{"f.txt", "", "x"}});
      ASSERT_FALSE(result) << c.folder;
      EXPECT_EQ(result.error().text, configured ? unusable_intake_folder_text(c.folder.string(), c.why)
                                                : "Creation dossier Kelvo local impossible : " + c.why)
          << c.folder;
      // A configured folder counts as refused for both reasons. The default one does so for the
      // kernel file system alone; "Not a directory" is reported there as a failed creation, with
      // the flag unset.
      EXPECT_EQ(result.error().folder_refused, configured || c.why == kernel) << c.folder;
    }
  }
  EXPECT_TRUE(entries(intake_).empty());
  EXPECT_EQ(read(dir_ / "file"), "x");
}

// A folder that takes no file (read-only) is named in the refusal, whichever folder it is. Root writes
// anywhere: the hand-off is made by a child process without its rights.
TEST_F(KelvoIntake, AFolderThatCannotBeWrittenIsNamedInTheRefusal) {
  fs::create_directories(intake_);
  // Others may read and enter the parent, so that the child process can reach the folder. The
  // folder itself is then left without write permission for its owner or for others, which makes
  // writing the step that fails.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(intake_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  for (const IntakeFolder kind : {IntakeFolder::Default, IntakeFolder::Configured}) {
    const std::string text = test::refusal_without_privileges([&] {
      // The outcome is turned into text inside the child, since text is what the helper hands
      // back. "<depose>" would show that the write went through.
      auto result = drop_to_intake_folder(intake_, kind, message_, {{"f.txt", "", "x"}});
      return result ? std::string("<depose>") : result.error().text;
    });
    // Only the start is compared, because the rest is the reason of the failed write.
    EXPECT_TRUE(text.starts_with("Depot impossible dans le dossier Kelvo local " + intake_.string() + " : "))
        << text;
  }
  // The refused attempts must leave neither a file nor a partial manifest behind.
  EXPECT_TRUE(entries(intake_).empty());
}

// A folder linked elsewhere (a shared drive) is an ordinary set-up: the files and the manifest land
// in the folder the link leads to, and a link planted under a file's name is not followed.
TEST_F(KelvoIntake, WritesThroughALinkedFolderButNeverThroughALinkedFile) {
  fs::create_directories(intake_);
  fs::create_directory_symlink(intake_, dir_ / "linked");
  std::ofstream(dir_ / "elsewhere") << "kept";
  // The link occupies the name "f.txt", so it counts as a clash. Writing through it would replace
  // the content of "elsewhere", outside the folder.
  fs::create_symlink(dir_ / "elsewhere", intake_ / "f.txt");
  const auto result =
      drop_to_intake_folder(dir_ / "linked", IntakeFolder::Default, message_, {{"f.txt", "", "x"}});
  ASSERT_TRUE(result) << result.error().text;
  // Read through the real path, not the link, to show that the file landed in the folder the link
  // leads to.
  EXPECT_EQ(read(intake_ / "f (1).txt"), "x");
  EXPECT_NE(manifest_of(intake_, *result).find("\"f (1).txt\""), std::string::npos);
  EXPECT_EQ(read(dir_ / "elsewhere"), "kept");
}

}  // namespace
}  // namespace zx::mail
