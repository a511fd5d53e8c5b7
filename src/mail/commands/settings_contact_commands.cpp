#include "mail/commands/settings_contact_commands.hpp"

#include <cstdint>

#include "mail/commands/settings_command_answers.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/contacts_store.hpp"
#include "mail/store/store_support.hpp"

namespace zx::mail {
namespace {

// The composer's completion asks for a handful; the store keeps any limit within 1..50.
constexpr std::uint32_t kDefaultSearchLimit = 10;

core::json::Ordered contact_list(const std::vector<ContactDto>& contacts) {
  return record_list_array(contacts, serialize_contact_dto);
}

CommandResult search_contacts_body(CommandContext& context) {
  const std::uint32_t limit = context.args.opt<std::uint32_t>("limit").value_or(kDefaultSearchLimit);
  return answer_store(search_contacts(context.state->active_db(), context.args.text("query"), limit),
                      contact_list);
}

CommandResult list_contacts_body(CommandContext& context) {
  return answer_store(list_contacts(context.state->active_db(), context.args.opt_text("filter")),
                      contact_list);
}

// Texts the page leaves out are saved empty and flags false. A blank account counts as none, as a blank
// id does: the page sends "" for a contact of no account.
ContactInput manual_contact(const CommandArgs& args) {
  std::optional<std::string> account_id = args.opt_text("account_id");
  if (!given(account_id)) account_id.reset();
  return ContactInput{.id = args.opt_text("id"),
                      .account_id = std::move(account_id),
                      .email = args.text("email"),
                      .display_name = args.opt_text("display_name").value_or(""),
                      .company = args.opt_text("company").value_or(""),
                      .phone = args.opt_text("phone").value_or(""),
                      .notes = args.opt_text("notes").value_or(""),
                      .source = "manual",
                      .is_vip = args.opt_flag("is_vip").value_or(false),
                      .allow_remote_images = args.opt_flag("allow_remote_images").value_or(false)};
}

// Every failure of a save, the database's included (an address another contact has, an unknown
// account), is the user's input to correct.
CommandResult save_contact_body(CommandContext& context) {
  return answer_store(upsert_contact(context.state->active_db(), manual_contact(context.args)),
                      serialize_contact_dto, save_refused);
}

CommandResult delete_contact_body(CommandContext& context) {
  return acknowledge_store(delete_contact(context.state->active_db(), context.args.text("contact_id")));
}

}  // namespace

void add_contact_command_bodies(CommandBodies& bodies) {
  bodies["mail_search_contacts"] = search_contacts_body;
  bodies["mail_list_contacts"] = list_contacts_body;
  bodies["mail_save_contact"] = save_contact_body;
  bodies["mail_delete_contact"] = delete_contact_body;
}

}  // namespace zx::mail
