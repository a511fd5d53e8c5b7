/*
 * Drives message commands through a dispatcher into a mail state, then compares what the IMAP
 * server and the local store hold with tables of expected places. Both sides are read as (subject,
 * place) pairs, grouped and sorted by subject, and polled until nothing differs or the limit
 * passes. Reopening the state replaces the dispatcher with it, while the app handle, the key store
 * and the server stay, so the events told add up across openings. Helpers that take a subject or a
 * folder name look up its store id first, so the message or folder must have been synchronised
 * before.
 */
#include "support/changes_dovecot_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "mail/changes/mirror_jobs.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/engine/open_mail_state.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/command_call.hpp"
#include "support/eventually.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"

namespace zx::test {

std::string message_id(std::string_view subject) {
  std::string id(subject);
  std::ranges::replace(id, ' ', '.');
  return fmt::format("<{}@zerbanix.test>", id);
}

std::string mail(std::string_view subject, std::optional<std::string> id) {
  return fmt::format("From: a@zerbanix.test\r\nSubject: {}\r\nMessage-ID: {}\r\n\r\nTexte.\r\n", subject,
                     id.value_or(message_id(subject)));
}

// The padding makes the order of the texts the order of the numbers up to 9999: "Lot 0002" sorts
// before "Lot 0010", which "Lot 2" and "Lot 10" would not.
std::string numbered(std::string_view prefix, int n) {
  return fmt::format("{} {:04}", prefix, n);
}

// Server copies and store rows are both written here, so they can be compared as plain strings.
// The order of the appends is part of the format: expected tables written by hand must follow it.
std::string place(std::string_view folder, bool seen, bool flagged, bool deleted, bool has_uid) {
  std::string text(folder);
  if (!has_uid) text += " (sans UID)";
  if (seen) text += " \\Seen";
  if (flagged) text += " \\Flagged";
  if (deleted) text += " \\Deleted";
  return text;
}

PlacesBySubject astray(const PlacesBySubject& expected, PlacesBySubject seen) {
  PlacesBySubject out;
  // Only the subjects of `expected` are looked at; others seen are ignored. `seen` is a copy
  // because operator[] adds an empty entry for an absent subject: a message expected nowhere and
  // found nowhere then matches, and a lost one is reported with no places. A second copy of an
  // expected subject counts as a difference, since the whole lists are compared.
  for (const auto& [subject, places] : expected)
    if (seen[subject] != places) out[subject] = seen[subject];
  return out;
}

PlacesBySubject by_subject(const Copies& copies) {
  PlacesBySubject out;
  for (const auto& [subject, where] : copies) out[subject].push_back(where);
  // The copies come in the order read, which may vary, and lists are compared element by element.
  // A table that expects several places for one message must give them sorted too.
  for (auto& [subject, places] : out) std::ranges::sort(places);
  return out;
}

mail::MirrorJobOptions players_pausing(std::chrono::milliseconds first, std::chrono::milliseconds longest,
                                       int tries) {
  mail::MirrorJobOptions options;
  options.pauses = {first, longest, tries};
  return options;
}

void note_most_waiting(const mail::MailDb& db, const std::string& account_id,
                       std::atomic<std::int64_t>& most) {
  auto found = mail::get_account(db, account_id);
  const std::int64_t waiting = found && *found ? (*found)->changes_waiting : 0;
  // Raises the maximum without a lock. A failed exchange loads the current value into `seen`, and
  // the test runs again: with `most` at 3 and 5 waiting, if another thread stores 7 first, `seen`
  // becomes 7 and the loop ends without lowering it.
  for (std::int64_t seen = most.load(); waiting > seen && !most.compare_exchange_weak(seen, waiting);) {
  }
}

// Members are built in the order the class declares them, which this list relies on: the
// certificates are written into `dir_`, the server needs them, and the relay needs the server's
// port.
ChangesDovecotFixture::ChangesDovecotFixture(Setup setup)
    : certs_(make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
      server_(certs_, "alice", std::string(kPassword)),
      relay_(setup.through_relay ? std::make_unique<ImapCommandProxy>(server_.implicit_tls_port(), certs_)
                                 : nullptr),
      limit_(setup.limit),
      marks_deleted_(setup.marks_deleted),
      marks_missing_uid_(setup.marks_missing_uid),
      players_(std::move(setup.players)) {
  // Has to come before `start_commands`, which hands these options to the players' starter.
  players_.connect.ca_file = certs_.ca_file.string();
  // `app_` is still null here, so `open_state` starts no commands; the call at the end of the
  // constructor does, once the account and the app handle exist.
  open_state();
  account_ = add_server_account(*state_, relay_ ? relay_->port() : server_.implicit_tls_port(),
                                "implicit_tls", std::string(kPassword), "alice");
  if (setup.counts_waiting_at_statuses) {
    // Read on the thread that tells the status, with copies of its own: a status told while the state
    // ends reads nothing of the fixture. The pages read the account again on each status: the count
    // they would show then.
    app_ = std::make_shared<mail::RecordingAppHandle>(
        [db = state_->db(), account = account_, most = most_waiting_told_](const std::string& line) {
          if (line.starts_with(R"({"event":"mail:sync-status")")) note_most_waiting(db, account, *most);
        });
  } else {
    app_ = std::make_shared<mail::RecordingAppHandle>();
  }
  start_commands();
}

void ChangesDovecotFixture::open_state() {
  // The dispatcher is built on the shared state, so it goes first and the state after it, both
  // before the data folder is opened again. Resetting `state_` alone could leave the old state
  // alive beside the new one.
  dispatcher_.reset();
  state_.reset();
  auto opened = mail::open_mail_state({dir_.path() / "data", false}, &key_store_);
  // An ASSERT would only return from this function and let the constructor go on with a null
  // state; the exception stops the test there.
  if (!opened) throw std::runtime_error(opened.error());
  state_ = std::move(*opened);
  // The account's task is the test's to start.
  state_->set_account_task({});
  // Null only at the first opening. Later the same handle is kept, and the commands are bound to
  // the new state here.
  if (app_) start_commands();
}

// The bodies are moved into the dispatcher, so they are put together anew for each one.
void ChangesDovecotFixture::start_commands() {
  mail::CommandBodies bodies;
  mail::add_message_action_command_bodies(bodies, mail::mirror_job_starter(players_));
  dispatcher_ = std::make_unique<mail::Dispatcher>(state_, app_, std::move(bodies));
}

mail::AccountDto ChangesDovecotFixture::account() {
  auto found = mail::get_account(state_->db(), account_);
  // There are two ways to have no account: the read failed, or it worked and found no row. Both
  // give a default one.
  return found && *found ? **found : mail::AccountDto{};
}

std::int64_t ChangesDovecotFixture::waiting() {
  auto found = mail::get_account(state_->db(), account_);
  // -1 rather than 0, so that an unreadable account cannot pass for one with nothing left waiting.
  return found && *found ? (*found)->changes_waiting : -1;
}

std::int64_t ChangesDovecotFixture::eventually_waiting(std::int64_t expected,
                                                       std::optional<std::chrono::milliseconds> limit) {
  return eventually(
      expected, [&] { return waiting(); }, limit.value_or(limit_));
}

// Reads the account once, so that the status and the error text belong together.
std::string ChangesDovecotFixture::told() {
  const mail::AccountDto now = account();
  return now.sync_status + " : " + now.last_error_fr.value_or("");
}

std::vector<std::string> ChangesDovecotFixture::told_mentioning(std::string_view text) const {
  std::vector<std::string> out;
  // Searches the payload as raw JSON: a `text` with a quote or a backslash must be given as JSON
  // escapes it.
  for (const auto& event : app_->events())
    if (event.name == "mail:sync-status" && event.payload_json.find(text) != std::string::npos)
      out.push_back(event.payload_json);
  return out;
}

std::vector<std::string> ChangesDovecotFixture::not_made_told() {
  auto texts = mail::with_mail_db(state_->db(), [&](core::Connection& c) {
    return mail::query_rows(
        c, "SELECT text_fr FROM server_changes_not_made WHERE account_id = ?1 ORDER BY seq",
        [](core::RowReader& row) { return row.text(0); }, account_);
  });
  // A failed read must not look like an empty list, which is what a test expects when every change
  // was made.
  return texts ? *texts : std::vector<std::string>{"<store unreadable>"};
}

std::string ChangesDovecotFixture::folder_id(std::string_view remote_name) {
  auto found = mail::with_mail_db(state_->db(), [&](core::Connection& c) {
    return mail::query_row(
        c, "SELECT id FROM folders WHERE account_id = ?1 AND remote_name = ?2",
        [](core::RowReader& row) { return row.text(0); }, account_, remote_name);
  });
  // The placeholder is no id, but it keeps the folder's name visible in the failure that follows.
  return found && *found ? **found : "<no folder " + std::string(remote_name) + ">";
}

std::vector<std::string> ChangesDovecotFixture::deliver_numbered(std::string_view prefix, int count) {
  std::vector<std::string> subjects;
  for (int n = 1; n <= count; ++n) {
    subjects.push_back(numbered(prefix, n));
    server_.deliver_to_inbox_maildir(mail(subjects.back()));
  }
  // One pass after the last delivery lists the whole run, so every subject returned can be looked
  // up in the store by the commands.
  synchronise();
  return subjects;
}

mail::AccountSyncOptions ChangesDovecotFixture::sync_options() const {
  mail::AccountSyncOptions options;
  options.connect.ca_file = certs_.ca_file.string();
  return options;
}

void ChangesDovecotFixture::synchronise(std::optional<std::string_view> folder) {
  // The sync takes a store id, not a remote name, so a folder can be named only once the store
  // lists it. Without a name no id is passed.
  const auto folder_id_given = folder ? std::optional(folder_id(*folder)) : std::nullopt;
  auto done = mail::run_sync_now(*app_, *state_, account_, folder_id_given, sync_options());
  EXPECT_TRUE(done) << folder.value_or("Synchroniser") << ": " << (done ? "" : done.error().message_fr);
}

void ChangesDovecotFixture::command(std::string_view name, std::string_view subject,
                                    std::string_view argument) {
  // The subject is looked up at each call, so the command acts on the row the store holds now,
  // even after a move or a reopening.
  command_on_id(name, message_with_subject(state_->db(), subject), argument);
}

void ChangesDovecotFixture::command_on_id(std::string_view name, const std::string& message,
                                          std::string_view argument) {
  command_on_ids(name, {message}, argument);
}

void ChangesDovecotFixture::command_on_ids(std::string_view name, const std::vector<std::string>& messages,
                                           std::string_view argument) {
  nlohmann::json args = {{"message_ids", messages}};
  // `argument` is the inside of a JSON object, without its braces: in the format, doubled braces
  // print one, so "read":true becomes {"read":true} and is merged beside the ids. Malformed text
  // makes the parse throw, and a "message_ids" key in it would replace the list.
  if (!argument.empty()) args.update(nlohmann::json::parse(fmt::format("{{{}}}", argument)));
  const JsonAnswer answer = call_command_json(*dispatcher_, std::string(name), args.dump());
  EXPECT_TRUE(answer.ok) << name << " " << args.dump() << " -> " << answer.value;
}

void ChangesDovecotFixture::command_on_subjects(std::string_view name,
                                                const std::vector<std::string>& subjects,
                                                std::string_view argument) {
  std::vector<std::string> messages;
  // All the subjects are looked up before the command runs, so that none of its effects can change
  // which rows are found.
  for (const std::string& subject : subjects) messages.push_back(message_with_subject(state_->db(), subject));
  command_on_ids(name, messages, argument);
}

void ChangesDovecotFixture::read(std::string_view subject, bool read) {
  // fmt prints a bool as true or false, which is also its JSON form.
  command("mail_mark_read", subject, fmt::format(R"("read":{})", read));
}

void ChangesDovecotFixture::star(std::string_view subject, bool starred) {
  command("mail_toggle_star", subject, fmt::format(R"("starred":{})", starred));
}

void ChangesDovecotFixture::move(std::string_view subject, std::string_view folder) {
  command("mail_move_messages", subject, fmt::format(R"("target_folder_id":"{}")", folder_id(folder)));
}

void ChangesDovecotFixture::read_all(const std::vector<std::string>& subjects) {
  std::vector<std::string> ids;
  for (const std::string& subject : subjects) ids.push_back(message_with_subject(state_->db(), subject));
  const nlohmann::json args = {{"message_ids", ids}, {"read", true}};
  const JsonAnswer answer = call_command_json(*dispatcher_, "mail_mark_read", args.dump());
  EXPECT_TRUE(answer.ok) << answer.value;
}

void ChangesDovecotFixture::make_anew(const std::string& folder, const std::vector<std::string>& subjects) {
  // Kept to prove that the folder really is another one: a changed UIDVALIDITY is how IMAP tells a
  // client that the UIDs it remembers no longer hold. With the same value the test would not
  // exercise that case, hence the last check.
  const std::uint32_t former = server_.uid_validity(folder);
  ASSERT_TRUE(server_.delete_mailbox(folder));
  ASSERT_TRUE(server_.create_mailbox(folder));
  for (const std::string& subject : subjects) ASSERT_TRUE(server_.deliver(mail(subject), folder));
  ASSERT_NE(server_.uid_validity(folder), former);
}

void ChangesDovecotFixture::set_port(std::uint16_t port) {
  // Changes the account's row alone and closes no session: one already open may go on after this.
  ASSERT_TRUE(mail::with_mail_db(state_->db(), [&](core::Connection& c) {
    return mail::execute(c, "UPDATE accounts SET imap_port = ?2 WHERE id = ?1", account_, std::int64_t{port});
  }));
}

void ChangesDovecotFixture::back() {
  set_port(relay_ ? relay_->port() : server_.implicit_tls_port());
}

Copies ChangesDovecotFixture::server_copies() {
  Copies out;
  for (const auto& m : nlohmann::json::parse(server_.fetch_json_everywhere("mailbox flags hdr.subject"))) {
    const std::string flags = m.value("flags", "");
    // The backslash is part of the name searched for, so a keyword that merely contains "Seen"
    // does not match.
    const auto has = [&](std::string_view flag) { return flags.find(flag) != std::string::npos; };
    // A copy marked \Deleted but not yet expunged is told apart only when the setup asks for it;
    // otherwise it reads like any other copy in that folder.
    out.emplace_back(m.value("hdr.subject", ""), place(m.value("mailbox", ""), has("\\Seen"),
                                                       has("\\Flagged"), marks_deleted_ && has("\\Deleted")));
  }
  return out;
}

Copies ChangesDovecotFixture::stored_copies() {
  const bool marks_missing_uid = marks_missing_uid_;
  auto rows = mail::with_mail_db(state_->db(), [&](core::Connection& c) {
    return mail::query_rows(
        c,
        "SELECT m.subject, f.remote_name, m.imap_uid > 0, m.is_unread, m.is_starred"
        " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.account_id = ?1",
        [&](core::RowReader& row) {
          // The store keeps "unread", so seen is its opposite. A row in INBOX with imap_uid 0,
          // read and starred, gives "INBOX (sans UID) \Seen \Flagged" when missing UIDs are
          // marked, and "INBOX \Seen \Flagged" when they are not. Deleted is a constant false, as
          // the query reads no such mark.
          return std::pair{row.text(0), place(row.text(1), row.integer(3) == 0, row.integer(4) != 0, false,
                                              !marks_missing_uid || row.integer(2) != 0)};
        },
        account_);
  });
  // The error text takes the place's position, so that a look at all the rows shows why there are
  // none.
  if (!rows) return {{"<store unreadable>", rows.error()}};
  return std::move(*rows);
}

// Waits for an empty map of differences. At the limit the last one seen comes back, so a failed
// comparison prints the messages astray instead of a bare timeout.
PlacesBySubject ChangesDovecotFixture::astray_on_server(const PlacesBySubject& expected,
                                                        std::optional<std::chrono::milliseconds> limit) {
  // Each look is a doveadm run over every mailbox, a tenth of a second of the processor: asked often,
  // they would load the server the program under test is waiting on, and the tests beside it.
  return eventually(
      PlacesBySubject{}, [&] { return astray(expected, on_server()); }, limit.value_or(limit_),
      std::chrono::milliseconds(200), std::chrono::seconds(2));
}

PlacesBySubject ChangesDovecotFixture::astray_in_store(const PlacesBySubject& expected,
                                                       std::optional<std::chrono::milliseconds> limit) {
  return eventually(
      PlacesBySubject{}, [&] { return astray(expected, stored()); }, limit.value_or(limit_));
}

void ChangesDovecotFixture::expect_made_once_the_relay_passes(const PlacesBySubject& expected,
                                                              std::string_view why) {
  // Needs a fixture set up through the relay, since `relay()` dereferences the pointer. The fault
  // is lifted first, as the changes it holds back could not reach the server otherwise.
  relay().set_fault("", ImapCommandProxy::Fault::None);
  EXPECT_EQ(astray_on_server(expected), PlacesBySubject{}) << why << "\n" << server_.log();
  // The server is looked at before the count: a change can have taken effect there while the
  // account still counts it as waiting.
  EXPECT_EQ(eventually_waiting(0), 0);
}

void ChangesDovecotFixture::back_and_play_until_the_witness() {
  // The port must be restored before the sync, which signs in with it.
  back();
  synchronise();
  // The test must have put "Temoin" in INBOX and read it last. Only that message is checked here;
  // where the others ended up is for the caller to compare.
  EXPECT_EQ(astray_on_server({{"Temoin", {"INBOX \\Seen"}}}), PlacesBySubject{}) << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
}

}  // namespace zx::test
