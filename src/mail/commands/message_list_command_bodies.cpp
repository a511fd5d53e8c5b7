// The folder tree, the message list and the search box. Each command reads the active database once and
// answers the store's records as they are; the store bounds the page sizes.
#include <cstdint>

#include "mail/commands/message_command_bodies.hpp"
#include "mail/records/folder_dto.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/records/message_dto.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_views.hpp"
#include "mail/store/search/search.hpp"

namespace zx::mail {
namespace {

// Applies only when the request leaves "limit" out; a limit that is sent, even 0, goes to the
// store unchanged.
constexpr std::uint32_t kDefaultListLimit = 200;
constexpr std::uint32_t kDefaultSearchLimit = 150;

CommandResult list_folders_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  auto folders = list_folders(db, context.args.opt_text("account_id"));
  // The failure has to return here, because dereferencing an expected that holds an error is
  // undefined behaviour.
  if (!folders) return std::unexpected(internal_error(std::move(folders.error())));
  return CommandJson(record_list_array(*folders, serialize_folder_dto));
}

CommandResult list_messages_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  const CommandArgs& args = context.args;
  // Each value_or fills in only a missing argument: a bare request asks for the "unified" view,
  // filter "all", 200 rows from offset 0. Account and folder have no default, so their absence is
  // passed on for the store to interpret.
  auto page = list_messages_view(db, args.opt_text("view").value_or("unified"), args.opt_text("account_id"),
                                 args.opt_text("folder_id"), args.opt_text("filter").value_or("all"),
                                 args.opt<std::uint32_t>("limit").value_or(kDefaultListLimit),
                                 args.opt<std::uint32_t>("offset").value_or(0));
  if (!page) return std::unexpected(internal_error(std::move(page.error())));
  return CommandJson(serialize_message_page_dto(*page));
}

CommandResult search_messages_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  const CommandArgs& args = context.args;
  // Unlike the list, no offset is read here, so further hits can only be asked for with a larger
  // limit.
  auto result = search_messages(db, args.text("query"), args.opt_text("account_id"),
                                args.opt_text("folder_id"), args.opt_text("filter").value_or("all"),
                                args.opt<std::uint32_t>("limit").value_or(kDefaultSearchLimit));
  if (!result) return std::unexpected(internal_error(std::move(result.error())));
  return CommandJson(serialize_search_result_dto(*result));
}

}  // namespace

// Assigning through [] replaces a body already registered under the same name.
// add_message_reading_command_bodies fills these three names too, so on a shared table the later
// call wins.
void add_message_list_command_bodies(CommandBodies& bodies) {
  bodies["mail_list_folders"] = list_folders_body;
  bodies["mail_list_messages"] = list_messages_body;
  bodies["mail_search_messages"] = search_messages_body;
}

}  // namespace zx::mail
