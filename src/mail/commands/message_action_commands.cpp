// The commands that change messages: read and star flags, moves, deletion, archive and spam. The local
// change in the active database decides the answer; outside demo mode it is written in the journal of
// changes waiting for the server in the same transaction, so that two commands on one message, on two
// threads, reach the server in the order the window shows them; then the accounts' players are asked to
// play (mirror_jobs.hpp), which the command neither waits for nor hears from.
//
// Filing by role (archiving into "archive", the deletion that is not permanent into "trash", marking
// as spam into "junk" and taking the mark back into "inbox") runs on the command's thread; each store
// call holds the database lock for its own run only. Accounts are handled in the order of their first
// message.
#include <algorithm>
#include <utility>

#include "mail/commands/command_areas.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/message_detail.hpp"
#include "mail/store/journal/journal_changes.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kArchiveRole = "archive";

// Account id -> its messages' ids, accounts in the order of their first message.
using MessagesByAccount = std::vector<std::pair<std::string, std::vector<std::string>>>;

MessagesByAccount messages_by_account(const MailDb& db, const std::vector<std::string>& ids) {
  MessagesByAccount groups;
  for (const std::string& id : ids) {
    auto message = get_message_detail(db, id);
    if (!message || !*message) continue;
    const std::string& account_id = (*message)->account_id;
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == account_id; });
    if (it == groups.end()) it = groups.emplace(groups.end(), account_id, std::vector<std::string>{});
    it->second.push_back((*message)->id);
  }
  return groups;
}

// The account's folder with the role, or none when it has none (and the role is not "archive").
StoreResult<std::optional<FolderDto>> target_folder(const MailDb& db, const std::string& account_id,
                                                    std::string_view role) {
  auto found = find_folder_by_role(db, account_id, role);
  if (!found || *found || role != kArchiveRole) return found;
  auto made = upsert_folder(db, account_id, "Archive", "Archives", "/", "archive", R"(["Archive"])");
  if (!made) return std::unexpected(std::move(made.error()));
  return std::optional<FolderDto>(std::move(*made));
}

// The journal's entry of a change, none in demo mode (the demo data has no server).
std::optional<JournalEntry> journal_unless_demo(const MailState& state, std::string_view kind,
                                                std::string_view target) {
  if (state.is_demo_mode()) return std::nullopt;
  return JournalEntry{std::string(kind), std::string(target)};
}

// The accounts of the rows, in the order of their first row.
std::vector<std::string> accounts_of(const MessageRefs& rows) {
  std::vector<std::string> accounts;
  for (const ImapMessageRef& row : rows)
    if (std::ranges::find(accounts, row.account_id) == accounts.end()) accounts.push_back(row.account_id);
  return accounts;
}

// Moves every account's messages, each with its journal entry; answers the store's text at the first
// failure, with `moved` then naming the accounts already moved.
std::expected<void, std::string> move_locally(const MailDb& db, const MailState& state,
                                              const MessagesByAccount& groups, std::string_view role,
                                              std::vector<std::string>& moved) {
  for (const auto& [account_id, ids] : groups) {
    auto target = target_folder(db, account_id, role);
    if (!target) return std::unexpected(std::move(target.error()));
    if (!*target) continue;
    auto rows =
        move_message_local(db, ids, (*target)->id, journal_unless_demo(state, role, (*target)->remote_name));
    if (!rows) return std::unexpected(std::move(rows.error().message));
    if (!rows->empty()) moved.push_back(account_id);
  }
  return {};
}

// For each account among the messages: its folder with `role` (for "archive" a local folder
// "Archive" shown as "Archives" is made when there is none; for another role an account without one
// keeps its messages where they are), the local move with its journal entry, then "mail:folder-counts"
// and, outside demo mode, the accounts' players asked to play. Unknown ids are skipped.
//
// A store failure answers "INTERNAL" with the store's text, without the counts event; the accounts
// moved before it stay moved, their changes in the journal, and their players are still asked, so that
// the server follows what the user now sees.
std::expected<void, CommandError> move_to_special_folder(const std::shared_ptr<AppHandle>& app,
                                                         MailState& state,
                                                         const std::vector<std::string>& message_ids,
                                                         std::string_view role,
                                                         const StartMirrorJob& start_job) {
  const MailDb db = state.active_db();
  std::vector<std::string> accounts;
  auto moved = move_locally(db, state, messages_by_account(db, message_ids), role, accounts);
  if (moved) emit_folder_counts(*app, db);
  // Also after a failure: the accounts moved before it must not stay apart from their servers.
  if (!state.is_demo_mode() && !accounts.empty()) start_job(app, state, std::move(accounts));
  if (!moved) return std::unexpected(internal_error(std::move(moved.error())));
  return {};
}

constexpr std::string_view kMissingDestinationText = "Dossier de destination introuvable.";

using Ids = std::vector<std::string>;

// Asks the rows' accounts' players to play unless the rows are empty or demo mode is on.
void start_unless_demo(const StartMirrorJob& start_job, CommandContext& context, const MessageRefs& rows) {
  if (rows.empty() || context.state->is_demo_mode()) return;
  start_job(context.app, *context.state, accounts_of(rows));
}

CommandResult mark_read(CommandContext& context, const StartMirrorJob& start_job) {
  const MailDb db = context.state->active_db();
  const bool read = context.args.flag("read");
  auto rows =
      set_messages_read(db, context.args.get<Ids>("message_ids"), read,
                        journal_unless_demo(*context.state, kWaitingFlags, read ? kFlagSeen : kFlagUnseen));
  if (!rows) return std::unexpected(internal_error(std::move(rows.error())));
  emit_folder_counts(*context.app, db);
  start_unless_demo(start_job, context, *rows);
  return ok_result();
}

CommandResult toggle_star(CommandContext& context, const StartMirrorJob& start_job) {
  const MailDb db = context.state->active_db();
  const bool starred = context.args.flag("starred");
  auto rows = set_messages_starred(
      db, context.args.get<Ids>("message_ids"), starred,
      journal_unless_demo(*context.state, kWaitingFlags, starred ? kFlagStarred : kFlagUnstarred));
  if (!rows) return std::unexpected(internal_error(std::move(rows.error())));
  // A star changes no folder count: no counts event.
  start_unless_demo(start_job, context, *rows);
  return ok_result();
}

CommandResult move_messages(CommandContext& context, const StartMirrorJob& start_job) {
  const MailDb db = context.state->active_db();
  const std::string& target_id = context.args.text("target_folder_id");
  auto target = get_folder(db, target_id);
  if (!target) return std::unexpected(internal_error(std::move(target.error())));
  if (!*target) return std::unexpected(command_error_from_strs(kValidation, kMissingDestinationText, false));
  // A folder of another account is refused by the store with nothing moved: the server of the
  // messages does not know that folder, and moving them there could only lose them.
  auto rows = move_message_local(db, context.args.get<Ids>("message_ids"), target_id,
                                 journal_unless_demo(*context.state, kWaitingMove, (*target)->remote_name));
  if (!rows) {
    if (rows.error().refused)
      return std::unexpected(new_command_error(kValidation, rows.error().message, false));
    return std::unexpected(internal_error(std::move(rows.error().message)));
  }
  emit_folder_counts(*context.app, db);
  start_unless_demo(start_job, context, *rows);
  return ok_result();
}

CommandResult delete_messages(CommandContext& context, const StartMirrorJob& start_job) {
  const Ids& ids = context.args.get<Ids>("message_ids");
  if (!context.args.opt_flag("permanent").value_or(false)) {
    auto moved = move_to_special_folder(context.app, *context.state, ids, "trash", start_job);
    if (!moved) return std::unexpected(std::move(moved.error()));
    return ok_result();
  }
  const MailDb db = context.state->active_db();
  auto rows = delete_messages_local(db, ids, journal_unless_demo(*context.state, kWaitingDelete, ""));
  if (!rows) return std::unexpected(internal_error(std::move(rows.error())));
  emit_folder_counts(*context.app, db);
  start_unless_demo(start_job, context, *rows);
  return ok_result();
}

CommandResult move_by_role(CommandContext& context, std::string_view role, const StartMirrorJob& start_job) {
  auto moved = move_to_special_folder(context.app, *context.state, context.args.get<Ids>("message_ids"), role,
                                      start_job);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return ok_result();
}

}  // namespace

void add_message_action_command_bodies(CommandBodies& bodies, StartMirrorJob start_job) {
  bodies["mail_mark_read"] = [start_job](CommandContext& c) { return mark_read(c, start_job); };
  bodies["mail_toggle_star"] = [start_job](CommandContext& c) { return toggle_star(c, start_job); };
  bodies["mail_move_messages"] = [start_job](CommandContext& c) { return move_messages(c, start_job); };
  bodies["mail_delete_messages"] = [start_job](CommandContext& c) { return delete_messages(c, start_job); };
  bodies["mail_archive_messages"] = [start_job](CommandContext& c) {
    return move_by_role(c, "archive", start_job);
  };
  bodies["mail_mark_spam"] = [start_job](CommandContext& c) {
    return move_by_role(c, c.args.flag("is_spam") ? "junk" : "inbox", start_job);
  };
}

}  // namespace zx::mail
