/*
 * Plays a script against the relay chosen for its kind of server and reports what still differs at
 * the end. Each of the user's steps goes to the program as a message command and then to `model_`,
 * while the faults are put on the relay. `play()` sets `server_kind_` and `relay_used_` first,
 * since the later steps and checks read them, then lays out the mailbox, starts the program, runs
 * the steps in order, ends the faults and waits. `mismatch()` does the judging: it sets the
 * model's places against the server's copies, then the window's rows, the journal and the
 * account's words.
 */
#include "support/changes_script_fixture.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "mail/store/mail_db.hpp"
#include "mail/sync/account_sync.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/eventually.hpp"

namespace zx::test {
namespace {

using namespace std::chrono_literals;

// Pauses shortened so that a script plays in seconds, and tries that never run out within a run: a
// player that stops after ten tries waits for the next sign-in, which a session the closed port did not
// cut never brings.
mail::MirrorJobOptions script_players() {
  return players_pausing(200ms, 2s, 100);
}

// A subject with no place prints as `[]`, which is how a message held nowhere reads in a report.
std::string shown(const PlacesBySubject& places) {
  std::string out;
  for (const auto& [subject, where] : places)
    out += fmt::format("    {} : [{}]\n", subject, fmt::join(where, " | "));
  return out;
}

}  // namespace

// The base is built first, so `server_` has its port when the relays ask for it. `before_older_`
// stands in front of `older_` and reads its port, so `older_` must stay declared before it in the
// class.
ChangesScriptFixture::ChangesScriptFixture()
    : ChangesDovecotFixture({.limit = 60s,
                             .through_relay = true,
                             .players = script_players(),
                             .marks_deleted = true,
                             .marks_missing_uid = false}),
      without_move_(server_.implicit_tls_port(), certs_),
      older_(server_.implicit_tls_port(), certs_),
      before_older_(older_.port(), certs_) {
  without_move_.hide_move();
}

// This class's own members are destroyed before the base's, so without these resets `state_` would
// outlive the relays its players talk through.
ChangesScriptFixture::~ChangesScriptFixture() {
  dispatcher_.reset();
  state_.reset();
}

ImapCommandProxy& ChangesScriptFixture::relay_of(ScriptServer server) {
  switch (server) {
    case ScriptServer::WithoutMove:
      return without_move_;
    case ScriptServer::WithoutUidplus:
      return before_older_;
    case ScriptServer::Full:
      break;
  }
  return relay();
}

std::string ChangesScriptFixture::play(const Script& script) {
  server_kind_ = script.server;
  relay_used_ = &relay_of(script.server);
  if (script.program_pauses) {
    players_.pauses = mail::PlayerPauses{};
    open_state();
  }
  lay_out_the_mailbox();
  // An `ASSERT_` in `lay_out_the_mailbox()` leaves only that function, so the failure has to be
  // looked for here to keep the script from playing on a half-made mailbox.
  if (::testing::Test::HasFatalFailure()) return "the mailbox could not be laid out";
  // Counted after the layout and before the program starts, so the report leaves out the layout's
  // commands but keeps the program's first ones.
  lines_before_script_ = relay_used_->lines_seen().size();
  start_the_program();
  for (const Step& step : script.steps) play_step(step);
  heal();
  return settle(script);
}

// Polls every 500 ms with the full comparison, over every subject. `left` is what still differed
// when the wait ended, empty when all came to match.
std::string ChangesScriptFixture::settle(const Script& script) {
  const auto began = std::chrono::steady_clock::now();
  const std::string left = eventually(
      std::string{}, [&] { return mismatch(true, {}); }, kSettleLimit, 500ms);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("[settle] %s %.1f s after the faults ended\n", left.empty() ? "settled" : "NOT settled",
              waited);
  std::fflush(stdout);
  // An anomaly noted while the script played fails the run even if everything settled afterwards.
  if (left.empty() && anomalies_.empty()) return {};
  std::string report = fmt::format("{}\n", describe(script));
  if (!anomalies_.empty())
    report += fmt::format("While the script played:\n  {}\n", fmt::join(anomalies_, "\n  "));
  if (!left.empty())
    report += fmt::format("{:.0f} s after the faults ended (bound {} s), still:\n{}", waited,
                          kSettleLimit.count(), left);
  report += fmt::format("The account: {}\nThe journal:\n{}", told(), journal_rows());
  report += fmt::format("The relay's last command lines since the script began:\n{}", relay_lines(150));
  return report;
}

void ChangesScriptFixture::lay_out_the_mailbox() {
  for (const std::string& folder : kScriptFolders)
    if (folder != "INBOX" && folder != kTrash) {
      ASSERT_TRUE(server_.create_mailbox(folder)) << folder;
    }
  for (const ModelMessage& m : model_.messages())
    ASSERT_TRUE(server_.deliver(mail(m.subject, m.message_id), m.folder)) << m.subject;
  // The port is set before the first pass, so that the layout already goes through the script's
  // relay.
  set_port(relay_used_->port());
  synchronise();
  for (const std::string& folder : kScriptFolders) synchronise(folder);
  // A window already wrong here would otherwise be blamed on the script's steps.
  const PlacesBySubject astray_at_start = astray(model_.expected(), stored());
  ASSERT_EQ(astray_at_start, PlacesBySubject{}) << "the window at the start";
}

// As the program does at its start: the account's task signs in by itself. Its look for folders left
// failing comes every 20 s rather than every 4 minutes, as the players' pauses are shortened.
void ChangesScriptFixture::start_the_program() {
  mail::AccountSyncOptions options = sync_options();
  options.retry_interval = kTaskRetryInterval;
  state_->set_account_task(mail::account_sync_task(options));
  state_->start_account_worker(app_, account_);
}

void ChangesScriptFixture::play_step(const Step& step) {
  ImapCommandProxy& relay = *relay_used_;
  switch (step.act) {
    case Act::OutOfReach:
      return out_of_reach();
    case Act::RelayDown:
      return relay.set_down(true);
    case Act::Back:
      return reachable_again();
    case Act::LoseAnswer:
      // The two empty strings stand where `Refuse` gives its answer and its folder, so this fault
      // is matched on the command alone.
      relay.add_fault({step.command, ImapCommandProxy::Fault::PassThenCut, "", "", step.times});
      return;
    case Act::Refuse:
      relay.add_fault({step.command, ImapCommandProxy::Fault::Refuse, step.answer, step.folder, step.times});
      return;
    case Act::SessionsEnd:
      relay.add_fault({step.command, ImapCommandProxy::Fault::Bye, "", "", step.times});
      return;
    case Act::CutNow:
      // Going down cuts the open sessions and coming up at once lets new ones through; the other
      // order would leave the relay down.
      relay.set_down(true);
      relay.set_down(false);
      return;
    case Act::MakeAnew:
      return make_anew_as_the_server_holds_it(step.folder);
    case Act::Restart:
      // The relay's faults and `model_` belong to the fixture, so they carry over the restart: a
      // fault not yet used up can still meet the program's next sessions.
      open_state();
      return start_the_program();
    case Act::LetAct:
      // The result is dropped on purpose: changes still waiting after `millis` are no failure at
      // this point. With 3000, a count that reaches 0 after 800 ms ends the step about then.
      eventually(
          std::int64_t{0}, [&] { return waiting(); }, std::chrono::milliseconds(step.millis));
      return;
    case Act::Press:
      if (step.folder.empty()) return synchronise_as_pressed(std::nullopt);
      return synchronise_as_pressed(step.folder);
    case Act::Check: {
      // Looks only at the server's copies, of the step's subjects if it names any. A step without
      // `millis` gets `limit_`. What is wrong is noted rather than returned, so the script plays
      // on and `settle()` reports it.
      const std::string left = eventually(
          std::string{}, [&] { return mismatch(false, step.subjects); },
          step.millis > 0 ? std::chrono::milliseconds(step.millis) : limit_, 500ms);
      if (!left.empty()) anomalies_.push_back("at the check, the faults standing:\n" + left);
      return;
    }
    default:
      return make_users_change(step);
  }
}

void ChangesScriptFixture::make_users_change(const Step& step) {
  // The user acts on what the window lists: a message it lost is not acted on, and noted.
  Step made = step;
  std::vector<std::string> rows;
  // The predicate also does the gathering: it keeps the row's id or notes the anomaly, so `rows`
  // and `made.subjects` end up matching. With M03 listed and M05 not, one id is sent and `made`
  // names M03 alone.
  std::erase_if(made.subjects, [&](const std::string& subject) {
    std::optional<std::string> row = row_listed(subject, step.folder);
    if (row)
      rows.push_back(std::move(*row));
    else
      anomalies_.push_back(fmt::format("{} not listed in {} at: {}", subject, step.folder, describe(step)));
    return !row;
  });
  if (rows.empty()) return;
  switch (step.act) {
    case Act::Read:
    case Act::Unread:
      command_on_ids("mail_mark_read", rows, fmt::format(R"("read":{})", step.act == Act::Read));
      break;
    case Act::Star:
    case Act::Unstar:
      command_on_ids("mail_toggle_star", rows, fmt::format(R"("starred":{})", step.act == Act::Star));
      break;
    case Act::Move:
      command_on_ids("mail_move_messages", rows,
                     fmt::format(R"("target_folder_id":"{}")", folder_id(step.target)));
      break;
    case Act::Archive:
      command_on_ids("mail_archive_messages", rows);
      break;
    case Act::Delete:
    case Act::DeleteForGood:
      command_on_ids("mail_delete_messages", rows,
                     fmt::format(R"("permanent":{})", step.act == Act::DeleteForGood));
      break;
    default:
      break;
  }
  // Given `made` and not `step`, so that a message the window did not list is expected to stay as
  // it was.
  model_.apply(made);
}

std::optional<std::string> ChangesScriptFixture::row_listed(const std::string& subject,
                                                            const std::string& folder) {
  auto found = mail::with_mail_db(state_->db(), [&](core::Connection& c) {
    return mail::query_row(
        c,
        "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id"
        " WHERE m.account_id = ?1 AND m.subject = ?2 AND f.remote_name = ?3 ORDER BY m.id",
        [](core::RowReader& row) { return row.text(0); }, account_, subject, folder);
  });
  // The outer level is a failed read, the inner one no such row. Both come out as none, so the
  // caller notes either as not listed.
  if (!found || !*found) return std::nullopt;
  return **found;
}

// Works on `server_` directly, not through the relay, so the standing faults do not touch it. The
// copies and the UIDVALIDITY must be read before the folder is deleted.
void ChangesScriptFixture::make_anew_as_the_server_holds_it(const std::string& folder) {
  struct Held {
    std::string subject, id, flags;
  };
  std::vector<Held> held;
  for (const auto& m :
       nlohmann::json::parse(server_.fetch_json(folder, "flags hdr.subject hdr.message-id"))) {
    const std::string flags = m.value("flags", "");
    // A copy marked deleted is left out: delivered again it would come back without its mark, and
    // a message the user moved away would reappear.
    if (flags.find("\\Deleted") == std::string::npos)
      held.push_back({m.value("hdr.subject", ""), m.value("hdr.message-id", ""), flags});
  }
  const std::uint32_t former = server_.uid_validity(folder);
  ASSERT_TRUE(server_.delete_mailbox(folder));
  ASSERT_TRUE(server_.create_mailbox(folder));
  for (const Held& m : held) {
    ASSERT_TRUE(server_.deliver(mail(m.subject, m.id), folder));
    std::string kept;
    // Only these two flags are carried over: `\Answered \Seen \Flagged` gives `\Seen \Flagged`.
    for (const char* flag : {"\\Seen", "\\Flagged"})
      if (m.flags.find(flag) != std::string::npos) kept += (kept.empty() ? "" : " ") + std::string(flag);
    if (!kept.empty()) {
      ASSERT_TRUE(server_.add_flags(folder, m.subject, kept));
    }
  }
  // A new UIDVALIDITY is what tells an IMAP client that the UIDs it knows no longer hold; with the
  // same one the step would not test that.
  ASSERT_NE(server_.uid_validity(folder), former);
}

// A press out of reach or against a fault fails as the user sees it fail: that is no fault of the check.
void ChangesScriptFixture::synchronise_as_pressed(std::optional<std::string_view> folder) {
  const auto folder_id_given = folder ? std::optional(folder_id(*folder)) : std::nullopt;
  (void)mail::run_sync_now(*app_, *state_, account_, folder_id_given, sync_options());
}

// The relay comes up before the port points to it, so that a sign-in on the new port is not
// refused by a relay still down.
void ChangesScriptFixture::reachable_again() {
  relay_used_->set_down(false);
  set_port(relay_used_->port());
}

// Faults come off first: a `Refuse` for 3 commands that met only 1 would otherwise go on refusing
// after the faults are said to have ended.
void ChangesScriptFixture::heal() {
  relay_used_->take_off_added();
  reachable_again();
}

Copies ChangesScriptFixture::server_listing() {
  Copies copies = server_copies();
  std::erase_if(copies, [](const auto& copy) { return copy.second.find("\\Deleted") != std::string::npos; });
  return copies;
}

// Without UIDPLUS, a message moved from INBOX to Projets may stay in INBOX marked deleted; it is
// left out, and Projets is its one place. On the other servers that leftover counts as a second
// place.
PlacesBySubject ChangesScriptFixture::server_as_judged() {
  return by_subject(server_kind_ == ScriptServer::WithoutUidplus ? server_listing() : server_copies());
}

std::string ChangesScriptFixture::mismatch(bool listing_and_words, const std::vector<std::string>& only) {
  std::string out;
  PlacesBySubject expected = model_.expected();
  if (!only.empty())
    std::erase_if(expected,
                  [&](const auto& entry) { return std::ranges::find(only, entry.first) == only.end(); });
  const PlacesBySubject seen = server_as_judged();
  if (const PlacesBySubject wrong = astray(expected, seen); !wrong.empty()) {
    PlacesBySubject wanted;
    // `at()` relies on `astray()` answering only subjects that `expected` holds.
    for (const auto& [subject, places] : wrong) wanted[subject] = expected.at(subject);
    out +=
        "  on the server, as the user left them:\n" + shown(wanted) + "  the server holds:\n" + shown(wrong);
  }
  if (!listing_and_words) return out;
  const PlacesBySubject listed = stored();
  // Taken from `server_listing()` whatever the server, since the window is not to list copies
  // marked deleted.
  const PlacesBySubject held = by_subject(server_listing());
  if (listed != held) {
    PlacesBySubject window, server;
    for (const auto& [subject, places] : expected) {
      const auto in_window = listed.contains(subject) ? listed.at(subject) : Places{};
      const auto on_server = held.contains(subject) ? held.at(subject) : Places{};
      if (in_window != on_server) {
        window[subject] = in_window;
        server[subject] = on_server;
      }
    }
    out += "  the window lists:\n" + shown(window) + "  where the server holds:\n" + shown(server);
  }
  if (const std::int64_t count = waiting(); count != 0)
    out += fmt::format("  the account counts {} changes waiting\n", count);
  auto rows = mail::with_mail_db(state_->db(), [&](core::Connection& c) {
    return mail::query_row(
        c, "SELECT COUNT(*) FROM journal_changes WHERE account_id = ?1",
        [](core::RowReader& row) { return row.integer(0); }, account_);
  });
  // A journal that cannot be read counts as a mismatch, shown as "?", so a failed query never
  // passes for an empty journal.
  if (!rows || !*rows || **rows != 0)
    out += fmt::format("  the journal holds {} changes\n", rows && *rows ? std::to_string(**rows) : "?");
  if (const std::vector<std::string> not_made = not_made_told(); !not_made.empty())
    out += fmt::format("  told not made:\n    {}\n", fmt::join(not_made, "\n    "));
  if (const mail::AccountDto now = account(); now.last_error_fr && !now.last_error_fr->empty())
    out += fmt::format("  the account says: {} : {}\n", now.sync_status, *now.last_error_fr);
  return out;
}

std::string ChangesScriptFixture::journal_rows() {
  // The left join keeps changes whose folder row is gone. `group_concat` gives NULL for a change
  // without messages, hence `optional_text`; two messages read as `12@7,13@7`, UID then
  // UIDVALIDITY.
  auto rows = mail::with_mail_db(state_->db(), [&](core::Connection& c) {
    return mail::query_rows(
        c,
        "SELECT j.seq, j.kind, j.target, j.held, j.tries, j.waits_on, j.folder_waits,"
        " COALESCE(f.remote_name, ''), COALESCE(j.waiting_fr, ''), COALESCE(j.why_fr, ''),"
        " (SELECT group_concat(jm.uid || '@' || jm.uid_validity, ',') FROM journal_messages jm"
        "  WHERE jm.change_seq = j.seq)"
        " FROM journal_changes j LEFT JOIN folders f ON f.id = j.folder_id ORDER BY j.seq",
        [](core::RowReader& row) {
          return fmt::format(
              "  #{} {} {} in {} [{}] held={} tries={} waits_on={} folder_waits={} waiting=\"{}\" why=\"{}\"",
              row.integer(0), row.text(1), row.text(2), row.text(7), row.optional_text(10).value_or(""),
              row.integer(3), row.integer(4), row.integer(5), row.integer(6), row.text(8), row.text(9));
        });
  });
  if (!rows) return "  <unreadable: " + rows.error() + ">\n";
  std::string out;
  for (const std::string& row : *rows) out += row + "\n";
  return out.empty() ? "  (empty)\n" : out;
}

std::string ChangesScriptFixture::relay_lines(std::size_t last) {
  const std::vector<std::string> lines = relay_used_->lines_seen();
  std::string out;
  // Starts at the later of the script's first line and the last `last` lines. With 40 lines before
  // the script and 150 asked, 500 lines start at 350, while 120 start at 40. The size test keeps
  // the unsigned subtraction from wrapping.
  for (std::size_t n = std::max(lines_before_script_, lines.size() > last ? lines.size() - last : 0);
       n < lines.size(); ++n)
    out += "  " + lines[n];
  return out;
}

}  // namespace zx::test
