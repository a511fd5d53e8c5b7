// Read, star, move, delete, archive and spam: their command bodies join the table here. The local
// change comes first and decides the answer; the server follows in a job started afterwards.
#include "mail/commands/message_action_commands.hpp"

#include <utility>

#include "mail/commands/message_filing.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kMissingDestinationText = "Dossier de destination introuvable.";

using Ids = std::vector<std::string>;

// Starts the job unless the rows are empty or demo mode is on (the demo data has no server).
void start_unless_demo(const StartMirrorJob& start_job, CommandContext& context, const MessageRefs& rows,
                       MirrorJob job) {
  if (rows.empty() || context.state->is_demo_mode()) return;
  start_job(context.app, *context.state, std::move(job));
}

CommandResult mark_read(CommandContext& context, const StartMirrorJob& start_job) {
  const MailDb db = context.state->active_db();
  const bool read = context.args.flag("read");
  auto rows = set_messages_read(db, context.args.get<Ids>("message_ids"), read);
  if (!rows) return std::unexpected(internal_error(std::move(rows.error())));
  emit_folder_counts(*context.app, db);
  start_unless_demo(start_job, context, *rows, FlagJob{*rows, std::string(read ? kFlagSeen : kFlagUnseen)});
  return ok_result();
}

CommandResult toggle_star(CommandContext& context, const StartMirrorJob& start_job) {
  const MailDb db = context.state->active_db();
  const bool starred = context.args.flag("starred");
  auto rows = set_messages_starred(db, context.args.get<Ids>("message_ids"), starred);
  if (!rows) return std::unexpected(internal_error(std::move(rows.error())));
  // A star changes no folder count: no counts event.
  start_unless_demo(start_job, context, *rows,
                    FlagJob{*rows, std::string(starred ? kFlagStarred : kFlagUnstarred)});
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
  auto rows = move_message_local(db, context.args.get<Ids>("message_ids"), target_id);
  if (!rows) {
    if (rows.error().refused)
      return std::unexpected(new_command_error(kValidation, rows.error().message, false));
    return std::unexpected(internal_error(std::move(rows.error().message)));
  }
  emit_folder_counts(*context.app, db);
  start_unless_demo(start_job, context, *rows, MoveJob{*rows, (*target)->remote_name});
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
  auto rows = delete_messages_local(db, ids);
  if (!rows) return std::unexpected(internal_error(std::move(rows.error())));
  emit_folder_counts(*context.app, db);
  start_unless_demo(start_job, context, *rows, DeleteJob{*rows});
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
