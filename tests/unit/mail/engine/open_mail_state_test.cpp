/*
 * Opens mail states in temporary folders and looks at what is left on disk: modes, links, owners
 * and the error text when opening is refused. Most of these tests share one pattern: open once to
 * create the files, disturb one path, open again and examine that path. The later tests use a
 * state over a fixture database and a recording app handle, and compare the lines it records for
 * workers' surroundings such as folder counts, the outbox and mailto links. The rest covers
 * reading cached blobs and grouping message UIDs by folder.
 */
#include "mail/engine/open_mail_state.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/blob_store.hpp"
#include "mail/content/mailto.hpp"
#include "mail/state/cache_reads.hpp"
#include "mail/state/events.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/outbox.hpp"
#include "support/fake_key_store.hpp"
#include "support/mail_db_fixture.hpp"
#include "support/mail_state_fixture.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode and not its target's; tests that care about the
// target pass the target's path. The zeroed struct makes a missing path read as 0, which matches
// no mode expected here.
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  ::lstat(p.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(OpenMailState, MakesThePrivateFoldersAndFiles) {
  test::TempDir dir;
  // Neither "share" nor the folder below it exists yet, so the test also covers the parent folder,
  // which must come out as private as the data folder.
  const fs::path data = dir / "share" / "ch.ostrelane.zerbanix.mail";
  test::FakeKeyStore keys;
  auto state = open_mail_state({data, false}, &keys);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(mode_of(dir / "share"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "blobs"), 0700u);
  EXPECT_TRUE(fs::exists(data / "mail.sqlite3"));
  EXPECT_EQ((*state)->blobs_dir(), data / "blobs");
  EXPECT_FALSE((*state)->is_demo_mode());
}

// A data folder kept from an older run, or loosened by hand, is closed to other users on opening (the
// stored files just after).
TEST(OpenMailState, LooseModesAreTightenedOnOpening) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  test::FakeKeyStore keys;
  auto first = open_mail_state({data, false}, &keys);  // kept open: its -wal and -shm files stay
  ASSERT_TRUE(first) << first.error();
  // Written by hand so that the key file exists for its case below; the loop asserts that each
  // path exists before loosening it.
  std::ofstream(data / ".vault-master-fallback.key") << "cle";
  auto blob = core::store_blob(data / "blobs", "%PDF-1.4");
  ASSERT_TRUE(blob);
  const fs::path blob_file = data / "blobs" / blob->relpath;
  // The demo database files are closed too, although the state is opened with the demo flag off.
  for (const char* name : {"mail-demo.sqlite3", "mail-demo.sqlite3-wal", "mail-demo.sqlite3-shm"})
    std::ofstream(data / name) << "demo";
  struct Case {
    fs::path path;
    unsigned loose;
    unsigned tight;
  };
  // In each case the expected mode is the loose one with the group and other bits removed: 0664 &
  // 0700 gives 0600, and 0444 & 0700 gives 0400. The owner's bits are never added to, which is why
  // 0500 stays 0500.
  const std::vector<Case> cases = {
      {data, 0755, 0700},
      {data / "blobs", 0755, 0700},
      {data / "mail.sqlite3", 0644, 0600},
      {data / "mail.sqlite3-wal", 0664, 0600},
      {data / "mail.sqlite3-shm", 0644, 0600},
      {data / ".vault-master-fallback.key", 0644, 0600},
      {data / "blobs", 0500, 0500},  // owner-only modes are left as they are, never widened
      {blob_file.parent_path(), 0777, 0700},
      {blob_file, 0666, 0600},
      {blob_file, 0444, 0400},
      {data / "mail-demo.sqlite3", 0666, 0600},
      {data / "mail-demo.sqlite3-wal", 0644, 0600},
      {data / "mail-demo.sqlite3-shm", 0604, 0600},
  };
  // Each pass ends by giving the path mode 0700, so a folder or file left read-only by one case
  // does not get in the way of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    ASSERT_TRUE(fs::exists(c.path));
    ASSERT_EQ(::chmod(c.path.c_str(), c.loose), 0);
    auto again = open_mail_state({data, false}, &keys);
    ASSERT_TRUE(again) << again.error();
    // The blob cases need this second step, which covers the stored files and their folders;
    // start-up calls it after opening.
    keep_stored_files_private(**again);
    EXPECT_EQ(mode_of(c.path), c.tight);
    ::chmod(c.path.c_str(), 0700);
  }
}

// A user who keeps the data on another disk links the data folder there: the folder the link leads
// to holds the vault and the key, and is closed like the data folder itself; the link stays a link.
TEST(OpenMailState, ALinkedDataFolderIsClosedWhereItLeads) {
  test::TempDir dir;
  const fs::path disk = dir / "other-disk";
  const fs::path data = dir / "data";
  fs::create_directories(disk / "mail");
  fs::create_symlink(disk / "mail", data);
  test::FakeKeyStore keys;
  struct Case {
    const char* name;
    unsigned loose;
  };
  // The order matters: the first pass finds an empty folder and creates the database in it, the
  // second finds that database already there.
  for (const Case& c : {Case{"fresh", 0755}, Case{"existing, loosened by hand", 0775}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(disk.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((disk / "mail").c_str(), c.loose), 0);
    auto state = open_mail_state({data, false}, &keys);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(mode_of(disk / "mail"), 0700u);
    EXPECT_EQ(mode_of(disk), 0755u);  // only the data folder, not what holds it
    EXPECT_TRUE(fs::is_symlink(data));
    EXPECT_EQ(mode_of(disk / "mail" / "mail.sqlite3"), 0600u);
  }
}

// A link planted at a name that start-up closes to others is left alone: what it points to, outside
// the data folder, keeps its mode, whatever becomes of the start-up itself.
TEST(OpenMailState, LinksPlantedInTheDataFolderAreNotFollowed) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  test::FakeKeyStore keys;
  auto first = open_mail_state({data, false}, &keys);  // kept open: its -wal and -shm files stay
  ASSERT_TRUE(first) << first.error();
  auto blob = core::store_blob(data / "blobs", "%PDF-1.4");
  ASSERT_TRUE(blob);
  const fs::path blob_file = data / "blobs" / blob->relpath;
  const fs::path outside_file = dir / "outside-file";
  const fs::path outside_folder = dir / "outside-folder";
  std::ofstream(outside_file) << "x";
  fs::create_directory(outside_folder);
  // The target is held by reference, so the two outside paths must outlive the cases. Several
  // links share one target, and its mode is therefore set again in each pass.
  struct Case {
    fs::path link;
    const fs::path& target;
    unsigned target_mode;
  };
  const std::vector<Case> cases = {
      {data / "mail.sqlite3-wal", outside_file, 0644},
      {data / "mail.sqlite3-shm", outside_file, 0644},
      {data / "vault.zxvlt", outside_file, 0644},
      {data / ".vault-master-fallback.key", outside_file, 0644},
      {data / "mail-demo.sqlite3", outside_file, 0644},
      {data / "mail-demo.sqlite3-wal", outside_file, 0644},
      {data / "mail-demo.sqlite3-shm", outside_file, 0644},
      {blob_file, outside_file, 0644},
      {blob_file.parent_path(), outside_folder, 0755},
      {data / "blobs", outside_folder, 0755},
      {data / "mail.sqlite3", outside_file, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.string());
    ASSERT_EQ(::chmod(c.target.c_str(), c.target_mode), 0);
    const fs::path kept = dir / "kept";
    // Some of these names may not exist yet, and then the rename fails. The error is kept instead
    // of thrown, and tells the end of the loop that there is nothing to put back.
    std::error_code absent;
    fs::rename(c.link, kept, absent);
    fs::create_symlink(c.target, c.link);
    auto again = open_mail_state({data, false}, &keys);
    // Opening may succeed or fail with a link in place; the test accepts both, and runs the second
    // step only when there is a state to run it on.
    if (again) keep_stored_files_private(**again);
    EXPECT_EQ(mode_of(c.target), c.target_mode);
    // Overwrites the result to let go of this pass's state before the link is removed and the real
    // file comes back.
    again = std::unexpected(std::string());
    // Removes the link itself, not what it points to.
    fs::remove(c.link);
    if (!absent) fs::rename(kept, c.link);
  }
}

// Files of another user in the data folder are not used, nor changed.
TEST(OpenMailState, RefusesFoldersAndFilesOfAnotherUser) {
  // Only root can give files away with chown, so other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  test::TempDir dir;
  const fs::path data = dir / "data";
  test::FakeKeyStore keys;
  ASSERT_TRUE(open_mail_state({data, false}, &keys));
  std::ofstream(data / ".vault-master-fallback.key") << "cle";
  struct Case {
    fs::path path;
    std::string error;
  };
  // The prefix differs with the path, and so shows which step of the opening met the foreign file.
  const std::vector<Case> cases = {
      {data, "Creation du dossier de donnees Mail impossible : "},
      {data / "mail.sqlite3", "Ouverture base SQLite Mail impossible : "},
      {data / ".vault-master-fallback.key", "Ouverture du coffre chiffre impossible : "},
      {data / "blobs", "Initialisation du stockage blobs impossible : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The mode is loosened on purpose: finding 0755 again after the refusal shows that the path
    // was not tightened before its owner was checked.
    ASSERT_EQ(::chmod(c.path.c_str(), 0755), 0);
    // The number only has to differ from root's 0, the user this test runs as.
    ASSERT_EQ(::chown(c.path.c_str(), 65534, 65534), 0);
    auto refused = open_mail_state({data, false}, &keys);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error + c.path.string() + " appartient a un autre utilisateur");
    EXPECT_EQ(mode_of(c.path), 0755u);
    // Without giving the path back, the next case would stop at this one: a foreign data folder
    // would be refused before the database in it was looked at.
    ASSERT_EQ(::chown(c.path.c_str(), 0, 0), 0);
  }
}

TEST(OpenMailState, Failures) {
  test::TempDir dir;
  std::ofstream(dir / "plain-file") << "x";
  test::FakeKeyStore keys;

  // The path runs through a plain file, so the folder cannot be created, and the system's own text
  // ends up after the prefix.
  auto blocked = open_mail_state({dir / "plain-file" / "data", false}, &keys);
  EXPECT_EQ(blocked.error(), "Creation du dossier de donnees Mail impossible : Not a directory");

  // A database written by a newer program.
  const fs::path newer = dir / "newer";
  {
    // The state is a temporary and is let go at the end of this statement, before the raw
    // connection changes the file.
    ASSERT_TRUE(open_mail_state({newer, false}, &keys));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((newer / "mail.sqlite3").c_str(), &raw), SQLITE_OK);
    // A version number far above the program's own makes the database look newer, and opening must
    // refuse it instead of working on an unknown layout.
    EXPECT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto too_new = open_mail_state({newer, false}, &keys);
  ASSERT_FALSE(too_new);
  // Only the prefix is compared, which leaves the wording of the version error free to change.
  EXPECT_TRUE(too_new.error().starts_with("Ouverture base SQLite Mail impossible : ")) << too_new.error();

  const fs::path no_blobs = dir / "no-blobs";
  fs::create_directories(no_blobs);
  // A plain file takes the name of the blobs folder. The error names the blobs step, so the steps
  // before it succeeded.
  std::ofstream(no_blobs / "blobs") << "x";
  EXPECT_EQ(open_mail_state({no_blobs, false}, &keys).error(),
            "Initialisation du stockage blobs impossible : Not a directory");
}

// The state and the test's own SQL work on the same database, so a change made with exec() shows
// in what the state reads next.
class StateOverDb : public test::MailDbFixture {
 protected:
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<MailState> state_ = test::mail_state_over(db_, dir_.path());
};

TEST_F(StateOverDb, OneWorkerPerEnabledAccountInListOrder) {
  add_account("acc-b", "b@x.ch");
  add_account("acc-a", "a@x.ch");
  add_account("acc-c", "c@x.ch");
  exec("UPDATE accounts SET is_enabled = 0 WHERE id = 'acc-c'");
  std::mutex mutex;
  std::vector<std::string> started;
  // Replaces the account's real work with a recorder, and must be set before the tasks start. The
  // workers run on their own threads, hence the lock around the shared list.
  state_->set_account_task([&](std::stop_token, MailState&, std::string account, std::shared_ptr<AppHandle>) {
    std::lock_guard lock(mutex);
    started.push_back(account);
  });
  start_background_tasks(*state_, app_);
  state_->tasks().shutdown();  // joins the workers
  // The order in which the threads reach the list is up to the scheduler, so it is sorted before
  // comparing. The disabled acc-c must be absent.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"acc-a", "acc-b"}));
}

TEST_F(StateOverDb, FolderCountsRecountTheGivenDatabase) {
  add_account("acc-1", "a@x.ch");
  add_message("m1", "acc-1", folder_id("acc-1", "inbox"), 1, 100);
  add_message("m2", "acc-1", folder_id("acc-1", "inbox"), 2, 100);
  // This one lies in the archive and does not count: the unified total is 2, from the two inbox
  // messages.
  add_message("m3", "acc-1", folder_id("acc-1", "archive"), 3, 100);
  emit_folder_counts(*app_, db_);
  EXPECT_EQ(unread_total_at_start(*state_), 2u);
  // From here the database refuses writes. The failed recount must give 0, in the event and in the
  // start-up total, instead of an error or the earlier 2.
  exec("PRAGMA query_only = 1");  // the recount cannot write its counts
  emit_folder_counts(*app_, db_);
  EXPECT_EQ(unread_total_at_start(*state_), 0u);
  // Each call records the tooltip first and the event second. The first string needs the x
  // delimiter because its text contains )" after "non lus", which would end a plain raw string.
  const std::vector<std::string> expected = {
      R"x({"shell":"tooltip","text":"Zerbanix Mail (2 messages non lus)","unread":2})x",
      R"({"event":"mail:folder-counts","payload":{"unified_unread":2}})",
      R"({"shell":"tooltip","text":"Zerbanix Mail","unread":0})",
      R"({"event":"mail:folder-counts","payload":{"unified_unread":0}})",
  };
  EXPECT_EQ(app_->lines(), expected);
}

TEST_F(StateOverDb, OutboxUpdateCountsWhatIsNotSentNorCancelled) {
  add_account("acc-1", "a@x.ch");
  OutboxMessage message;
  message.account_id = "acc-1";
  message.message_id_hdr = "<m@x.ch>";
  message.raw_rfc5322_relpath = "ab/cd";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(enqueue_outbox(db_, message, 0));
  // Of the three queued rows, one becomes failed and one sent. A failed message still counts as
  // pending, so the total is 2.
  exec("UPDATE outbox SET status = 'failed' WHERE rowid = 1");
  exec("UPDATE outbox SET status = 'sent' WHERE rowid = 3");
  emit_outbox_updated(*app_, db_, std::nullopt);
  // With the table gone the count cannot be made, yet the event still goes out, with 0.
  exec("DROP TABLE outbox");
  emit_outbox_updated(*app_, db_, std::nullopt);
  const std::vector<std::string> expected = {
      R"({"event":"mail:outbox-updated","payload":{"item":null,"pending_count":2}})",
      R"({"event":"mail:outbox-updated","payload":{"item":null,"pending_count":0}})",
  };
  EXPECT_EQ(app_->lines(), expected);
}

TEST(MailtoLink, ShowsTheWindowThenOpensTheComposer) {
  RecordingAppHandle app;
  // The scheme is accepted in capitals.
  EXPECT_TRUE(handle_mailto_link(app, "MAILTO:a@x.ch?subject=Salut"));
  const auto opened = app.lines();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], R"({"shell":"show_main_window"})");
  // The expected payload is built with the same parser and serializer, so this checks the event
  // around it and not how the link's fields are read.
  EXPECT_EQ(opened[1], R"({"event":"mail:mailto-open","payload":)" +
                           core::json::write_compact(
                               serialize_mailto_request(*parse_mailto("MAILTO:a@x.ch?subject=Salut"))) +
                           "}");

  RecordingAppHandle other;
  EXPECT_EQ(handle_mailto_link(other, "https://x.ch").error(),
            "Lien mailto invalide (schema attendu : mailto:).");
  // A refused link leaves no trace: the window is not shown before the link has been parsed.
  EXPECT_TRUE(other.lines().empty());
  // When the event cannot be sent, its error text comes back unchanged.
  other.fail_emits("aucune fenetre");
  EXPECT_EQ(handle_mailto_link(other, "mailto:a@x.ch").error(), "aucune fenetre");
}

TEST_F(StateOverDb, CacheReads) {
  auto stored = core::store_blob(state_->blobs_dir(), "contenu");
  auto other = core::store_blob(state_->blobs_dir(), "autre");
  ASSERT_TRUE(stored && other);
  const std::string hash = stored->sha256_hex;

  EXPECT_EQ(read_blob_by_relpath(state_->blobs_dir(), stored->relpath).value(), "contenu");
  // A bare hash works in place of a relative path, and blanks around it are dropped.
  EXPECT_EQ(read_blob_by_relpath(state_->blobs_dir(), " " + hash + " ").value(), "contenu");
  EXPECT_EQ(read_blob_by_relpath(state_->blobs_dir(), "zz/" + std::string(64, 'a')).error(),
            "Contenu local du message introuvable dans le cache.");
  // Cutting one character leaves 63 of the 64 hex digits, which is reported as an invalid hash;
  // the case before is well formed and merely names no file.
  EXPECT_EQ(read_blob_by_relpath(state_->blobs_dir(), hash.substr(1)).error(),
            "Lecture blob impossible : empreinte SHA-256 invalide : " + hash.substr(1));

  // A valid hash without a file falls back to the stored relative path.
  AttachmentDto by_path;
  by_path.sha256_hex = std::string(64, 'b');  // names no file
  by_path.local_blob_relpath = other->relpath;
  EXPECT_EQ(read_attachment_bytes(*state_, by_path).value(), "autre");
  // A malformed hash is an error at once, even though the relative path leads to a readable blob.
  AttachmentDto bad_hash;
  bad_hash.sha256_hex = "xyz";
  bad_hash.local_blob_relpath = other->relpath;
  EXPECT_EQ(read_attachment_bytes(*state_, bad_hash).error(), "empreinte SHA-256 invalide : xyz");
  AttachmentDto neither;
  EXPECT_EQ(read_attachment_bytes(*state_, neither).error(),
            "Contenu de la piece jointe absent du cache local. Synchronisez le dossier puis reessayez.");
}

TEST(GroupUidsByFolder, SkipsUnknownUidsAndKeepsRowOrder) {
  // A type local to the test: the grouping works on any row with these three members.
  struct Row {
    std::string account_id, folder_id;
    std::uint32_t imap_uid;
  };
  // UID 0 means unknown and is dropped. Folder f keeps 5 before 3, the order of the rows, not of
  // the numbers.
  const std::vector<Row> rows = {{"a", "f", 5}, {"a", "f", 0}, {"a", "g", 7}, {"a", "f", 3}};
  const std::map<FolderKey, std::vector<std::uint32_t>> expected = {{{"a", "f"}, {5, 3}}, {{"a", "g"}, {7}}};
  EXPECT_EQ(group_uids_by_folder(rows), expected);
}

}  // namespace
}  // namespace zx::mail
