// The settings commands: the application's settings, the address book, the signatures and the filing
// rules.
#include "mail/commands/settings_commands.hpp"

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/content/remote_images.hpp"
#include "mail/records/app_settings.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/state/sync_problems.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/contacts_store.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/mail_settings.hpp"
#include "mail/store/rule_filing.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/store/signatures_store.hpp"
#include "mail/store/store_support.hpp"

namespace zx::mail {

namespace {

// The settings belong to the active database: in demo mode the demo database's settings are read and
// changed, and the main database's apply again once demo mode ends.
CommandResult get_settings_body(CommandContext& context) {
  return answer_store(get_mail_settings(context.state->active_db()), serialize_app_settings_dto);
}

// The store merges the patch, correcting or dropping values it does not accept; the answer shows what
// was kept.
CommandResult update_settings_body(CommandContext& context) {
  const auto& patch = context.args.get<AppSettingsPatch>("patch");
  return answer_store(update_mail_settings(context.state->active_db(), patch), serialize_app_settings_dto);
}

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

// A rule the page saves without these is an ordinary one: enabled, all conditions must hold, and no
// later rule runs after it.
constexpr std::int64_t kDefaultPriority = 100;
constexpr std::string_view kDefaultMatchMode = "all";

core::json::Ordered rule_list(const std::vector<RuleDto>& rules) {
  return record_list_array(rules, serialize_rule_dto);
}

CommandResult list_rules_body(CommandContext& context) {
  return answer_store(list_rules(context.state->active_db(), context.args.opt_text("account_id")), rule_list);
}

constexpr std::string_view kMoveIntoInbox =
    "Une regle ne peut pas deplacer un message vers la boite de reception, ou il arrive deja : "
    "choisissez un autre dossier.";

// Rules run over the mail arriving in the inbox: a move into it would leave the message where it is
// on the server under a new number, taken for new mail at the next pass and moved again, without end.
bool moves_into_an_inbox(const MailDb& db, const RuleAction& action) {
  if (action.type != "move_folder" || !action.folder_id) return false;
  auto target = get_folder(db, *action.folder_id);
  return target && *target && names_inbox(**target);
}

std::vector<RuleAction> stored_actions(const MailDb& db, const std::optional<std::string>& rule_id) {
  if (!given(rule_id)) return {};
  auto stored = get_rule(db, *rule_id);
  return stored && *stored ? std::move((*stored)->actions) : std::vector<RuleAction>{};
}

// The actions to store. A move into the inbox that the rule already held (saved before such moves were
// refused) has never moved anything, the synchronisation leaving it out: it is dropped, so that the
// rule can still be disabled or edited with the form, which does not show it. A move into the inbox
// the rule did not hold is refused, and so is a rule that would be left with nothing else to do.
std::expected<std::vector<RuleAction>, std::string> actions_to_save(const MailDb& db,
                                                                    const std::optional<std::string>& rule_id,
                                                                    const std::vector<RuleAction>& asked) {
  std::vector<RuleAction> kept;
  std::optional<std::vector<RuleAction>> stored;
  for (const RuleAction& action : asked) {
    if (!moves_into_an_inbox(db, action)) {
      kept.push_back(action);
      continue;
    }
    if (!stored) stored = stored_actions(db, rule_id);
    if (std::ranges::find(*stored, action) == stored->end())
      return std::unexpected(std::string(kMoveIntoInbox));
  }
  if (kept.empty()) return std::unexpected(std::string(kMoveIntoInbox));
  return kept;
}

// The given-up filings are told while a rule still asks for them: the account says so as soon as the
// rules change. The synchronisation reads the main database's rules only.
void after_rules_changed(CommandContext& context) {
  if (context.app && !context.state->is_demo_mode())
    tell_filings_after_rule_change(*context.state, *context.app);
}

// The store checks the rule before it writes; its refusals, and the database's, go back to the user
// as input to correct.
CommandResult save_rule_body(CommandContext& context) {
  const CommandArgs& args = context.args;
  const MailDb& db = context.state->active_db();
  const std::string match_mode = args.opt_text("match_mode").value_or(std::string(kDefaultMatchMode));
  const auto& conditions = args.get<std::vector<RuleCondition>>("conditions");
  const auto& actions = args.get<std::vector<RuleAction>>("actions");
  // The store's own checks come first, so that a rule wrong in several ways is told its first fault.
  if (auto fault = validate_rule(args.text("name"), match_mode, conditions, actions))
    return std::unexpected(save_refused(std::move(*fault)));
  auto to_save = actions_to_save(db, args.opt_text("id"), actions);
  if (!to_save) return std::unexpected(save_refused(std::move(to_save.error())));
  CommandResult saved =
      answer_store(upsert_rule(db, args.opt_text("id"), args.opt_text("account_id"), args.text("name"),
                               args.opt<std::int64_t>("priority").value_or(kDefaultPriority),
                               args.opt_flag("is_enabled").value_or(true), match_mode, conditions, *to_save,
                               args.opt_flag("stop_processing").value_or(true)),
                   serialize_rule_dto, save_refused);
  if (saved) after_rules_changed(context);
  return saved;
}

CommandResult delete_rule_body(CommandContext& context) {
  CommandResult deleted =
      acknowledge_store(delete_rule(context.state->active_db(), context.args.text("rule_id")));
  if (deleted) after_rules_changed(context);
  return deleted;
}

}  // namespace

void add_settings_command_bodies(CommandBodies& bodies) {
  bodies["mail_get_settings"] = get_settings_body;
  bodies["mail_update_settings"] = update_settings_body;
  bodies["mail_search_contacts"] = search_contacts_body;
  bodies["mail_list_contacts"] = list_contacts_body;
  bodies["mail_save_contact"] = save_contact_body;
  bodies["mail_delete_contact"] = delete_contact_body;
  bodies["mail_list_rules"] = list_rules_body;
  bodies["mail_save_rule"] = save_rule_body;
  bodies["mail_delete_rule"] = delete_rule_body;
}

namespace {

core::json::Ordered signature_list(const std::vector<SignatureDto>& signatures) {
  return record_list_array(signatures, serialize_signature_dto);
}

CommandResult list_signatures_body(CommandContext& context) {
  return answer_store(list_signatures(context.state->active_db(), context.args.opt_text("account_id")),
                      signature_list);
}

// Blank ids and accounts are left to the store (a new signature, a shared one). An HTML body given as
// empty text stays empty: only a missing one is made from the text.
SignatureInput signature_input(const CommandArgs& args) {
  const std::string& text = args.text("body_text");
  return SignatureInput{.id = args.opt_text("id"),
                        .account_id = args.opt_text("account_id"),
                        .name = args.text("name"),
                        .body_html = args.opt_text("body_html").value_or(signature_html_from_text(text)),
                        .body_text = text,
                        .is_default_new = args.opt_flag("is_default_new").value_or(false),
                        .is_default_reply = args.opt_flag("is_default_reply").value_or(false)};
}

CommandResult save_signature_body(CommandContext& context) {
  if (core::trim(context.args.text("name")).empty())
    return std::unexpected(new_command_error(kValidation, "Le nom de la signature est requis.", false));
  const HtmlSanitizer sanitize = [](std::string_view html) { return sanitize_html(html); };
  const MailDb db = context.state->active_db();
  const SignatureInput input = signature_input(context.args);
  auto saved = upsert_signature(db, input, sanitize);
  // The database refuses a signature of an account it does not hold; retrying would not help, and its
  // own text means nothing to the user.
  if (!saved && given(input.account_id)) {
    auto account = get_account(db, *input.account_id);
    if (account && !*account)
      return std::unexpected(new_command_error(kValidation, "Compte de la signature introuvable.", false));
  }
  return answer_store(std::move(saved), serialize_signature_dto);
}

CommandResult delete_signature_body(CommandContext& context) {
  return acknowledge_store(delete_signature(context.state->active_db(), context.args.text("signature_id")));
}

}  // namespace

std::string signature_html_from_text(std::string_view text) {
  return "<p>" + core::html_from_plain_text(text) + "</p>";
}

void add_signature_command_bodies(CommandBodies& bodies) {
  bodies["mail_list_signatures"] = list_signatures_body;
  bodies["mail_save_signature"] = save_signature_body;
  bodies["mail_delete_signature"] = delete_signature_body;
}

}  // namespace zx::mail
