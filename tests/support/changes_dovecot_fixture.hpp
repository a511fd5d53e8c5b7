#pragma once
// A real Dovecot, one account of "alice" on it, and the message commands on a state over a fresh data
// folder: what the tests of the user's changes on their way to the server share. Changes are made
// through the commands; the server is read with doveadm, the client by its store rows and its events.
// The account reaches the server straight, or through a relay that cuts, holds or refuses a chosen
// command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/changes/change_player.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/sync/account_sync.hpp"
#include "support/dovecot_server.hpp"
#include "support/fake_key_store.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/temp_dir.hpp"

namespace zx::test {

// Where each copy of a message lies and the flags the user changes on it there, in a fixed order:
// "Projets \Seen \Flagged". Sorted.
using Places = std::vector<std::string>;
// Subject -> its places.
using PlacesBySubject = std::map<std::string, Places>;
// (subject, place) of each copy or row, in the order read.
using Copies = std::vector<std::pair<std::string, std::string>>;

// "<Subject.with.dots@zerbanix.test>": the Message-ID `mail` gives a message by default.
std::string message_id(std::string_view subject);
// A short message with this subject and Message-ID (`message_id(subject)` unless given).
std::string mail(std::string_view subject, std::optional<std::string> id = std::nullopt);
// "{prefix} {n:04}": the subject of the n-th of a run of numbered messages.
std::string numbered(std::string_view prefix, int n);
// A place as the tables write it: the folder, " (sans UID)" for a store row without its server UID, then
// the flags.
std::string place(std::string_view folder, bool seen, bool flagged, bool deleted = false,
                  bool has_uid = true);
// The messages of `expected` that are not where and as it says, each with its places seen.
PlacesBySubject astray(const PlacesBySubject& expected, PlacesBySubject seen);
// Each copy's subject with its places, sorted.
PlacesBySubject by_subject(const Copies& copies);

// Players that pause `first` after a try that failed, doubling up to `longest`; `tries` such tries in a row
// that lose the session, and they stop.
mail::MirrorJobOptions players_pausing(std::chrono::milliseconds first, std::chrono::milliseconds longest,
                                       int tries = 10);

// Raises `most` to the changes the account holds waiting now (0 when it cannot be read).
void note_most_waiting(const mail::MailDb& db, const std::string& account_id,
                       std::atomic<std::int64_t>& most);

class ChangesDovecotFixture : public ::testing::Test {
 protected:
  struct Setup {
    // The limit of each wait of the fixture's: long enough for a few exchanges on a busy machine; a
    // fault shows as the state last seen.
    std::chrono::milliseconds limit;
    bool through_relay = false;  // else the account reaches the server straight
    // What the players of the commands are given besides the CA file, which the fixture adds.
    mail::MirrorJobOptions players = {};
    // Beside folder and flags, a place tells a copy the server holds marked \Deleted, and a store row
    // without its server UID.
    bool marks_deleted = false;
    bool marks_missing_uid = false;
    // Keeps in most_waiting_told_ the most changes the account counted waiting at a status told, read
    // on the database of the state first opened.
    bool counts_waiting_at_statuses = false;
  };

  explicit ChangesDovecotFixture(Setup setup);

  // The password of "alice", on the server and in the vault.
  static constexpr std::string_view kPassword = "pw";

  // Opens the state on the data folder again, as the program does at start: a quit and a start. The
  // commands then go to the new state. Throws when it cannot be opened (a broken machine).
  void open_state();

  mail::AccountDto account();
  // The changes the account counts waiting; -1 when it cannot be read.
  std::int64_t waiting();
  // Waits until the account counts `expected` changes waiting, up to `limit` (the fixture's unless
  // given); answers the count last seen.
  std::int64_t eventually_waiting(std::int64_t expected, std::optional<std::chrono::milliseconds> limit = {});
  // "status : text" of the account's last word.
  std::string told();
  // The statuses told so far (since the fixture began, across openings) that mention `text`.
  std::vector<std::string> told_mentioning(std::string_view text) const;
  // The changes the account tells it could not make, since the last sign-in of "Synchroniser", each in
  // full: a status names the newest and counts the others.
  std::vector<std::string> not_made_told();

  std::string folder_id(std::string_view remote_name);
  // Delivers `count` messages numbered after `prefix`, from 1, straight into the inbox's Maildir, and lists
  // them ("Synchroniser"); answers their subjects in that order.
  std::vector<std::string> deliver_numbered(std::string_view prefix, int count);
  mail::AccountSyncOptions sync_options() const;
  // "Synchroniser" (the account's special folders), or one folder's pass: a sign-in, which plays what
  // waits.
  void synchronise(std::optional<std::string_view> folder = std::nullopt);

  // A message command on the message with `subject`, or with the store id `message`; `argument` goes
  // beside "message_ids" (none when empty).
  void command(std::string_view name, std::string_view subject, std::string_view argument = {});
  void command_on_id(std::string_view name, const std::string& message, std::string_view argument = {});
  // One command on several messages, as a selection of them: by their store ids, or their subjects.
  void command_on_ids(std::string_view name, const std::vector<std::string>& messages,
                      std::string_view argument = {});
  void command_on_subjects(std::string_view name, const std::vector<std::string>& subjects,
                           std::string_view argument = {});
  void read(std::string_view subject, bool read = true);
  void star(std::string_view subject, bool starred = true);
  void move(std::string_view subject, std::string_view folder);
  // One read of the messages with `subjects`: one change names them all.
  void read_all(const std::vector<std::string>& subjects);

  // `folder` deleted and made again by another client, holding `subjects` again under new UIDs.
  void make_anew(const std::string& folder, const std::vector<std::string>& subjects);

  void set_port(std::uint16_t port);
  void out_of_reach() { set_port(1); }
  // The port the account had at the start: the relay's or the server's.
  void back();

  // Every copy the server holds, in every mailbox, read in one go.
  Copies server_copies();
  PlacesBySubject on_server() { return by_subject(server_copies()); }
  // Every row the store lists for the account.
  Copies stored_copies();
  PlacesBySubject stored() { return by_subject(stored_copies()); }

  // Waits until each message of `expected` is where and as it says on the server (or in the store);
  // answers those that are not, each with its places there. Up to `limit`, the fixture's unless given.
  PlacesBySubject astray_on_server(const PlacesBySubject& expected,
                                   std::optional<std::chrono::milliseconds> limit = {});
  PlacesBySubject astray_in_store(const PlacesBySubject& expected,
                                  std::optional<std::chrono::milliseconds> limit = {});

  // The relay passes every command from now on: each message of `expected` comes to be where and as it
  // says on the server, and nothing waits (`why` tells a failure).
  void expect_made_once_the_relay_passes(const PlacesBySubject& expected, std::string_view why);

  // The server back and "Synchroniser", until the read of "Temoin", made after the other changes,
  // reaches the server: the changes before it were played, in the order made.
  void back_and_play_until_the_witness();

  // The relay of a fixture set up through it.
  ImapCommandProxy& relay() { return *relay_; }

  // The server and the relay outlive the state, whose players end with it.
  TempDir dir_;
  FakeKeyStore key_store_;  // one for every opening, as the desktop's keyring is
  TestCertificates certs_;
  DovecotServer server_;
  std::unique_ptr<ImapCommandProxy> relay_;
  const std::chrono::milliseconds limit_;
  const bool marks_deleted_;
  const bool marks_missing_uid_;
  mail::MirrorJobOptions players_;
  std::string account_;
  // The most changes the account was seen to hold waiting at each of its statuses told (when counted).
  std::shared_ptr<std::atomic<std::int64_t>> most_waiting_told_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<mail::RecordingAppHandle> app_;
  std::shared_ptr<mail::MailState> state_;
  std::unique_ptr<mail::Dispatcher> dispatcher_;

 private:
  void start_commands();
};

}  // namespace zx::test
