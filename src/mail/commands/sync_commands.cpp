// The commands that reach the servers at once: the connection test of the account form, folder creation
// and emptying, and the synchronisation now.
#include "mail/commands/sync_commands.hpp"

#include <fmt/format.h>

#include "mail/commands/command_areas.hpp"
#include "mail/store/accounts.hpp"
#include "mail/sync/folder_commands.hpp"
#include "mail/sync/sync_now.hpp"

namespace zx::mail {
namespace {

std::string smtp_error_description(const SmtpError& error) {
  // The reply code leads, as servers write it, so that a refused login reads as one ("535 ...").
  if (error.reply_code) return fmt::format("{} {}", *error.reply_code, error.text);
  return error.text;
}

// The transport's test ends with NOOP, and the transfer library fails a command the server turns
// down as "Command failed: {code}"; every earlier step (greeting, EHLO, STARTTLS, login) fails in
// words of its own.
bool is_refused_noop(const SmtpError& error) {
  return error.reply_code && !error.timed_out && error.text.starts_with("Command failed");
}

}  // namespace

SmtpCandidateCheck smtp_connection_check(SmtpOverrides overrides) {
  return [overrides = std::move(overrides)](std::string_view host, const Candidate& candidate,
                                            const LoginCredential& credential) -> std::optional<std::string> {
    auto transport = build_smtp_transport(host, candidate.first, candidate.second, credential, overrides);
    if (!transport) return transport.error();
    auto tested = transport->test_connection();
    if (!tested && is_refused_noop(tested.error()))
      return fmt::format("Le serveur SMTP {}:{} a repondu negativement au test de connexion.", host,
                         candidate.first);
    if (!tested)
      return fmt::format("Connexion SMTP echouee vers {}:{} : {}", host, candidate.first,
                         smtp_error_description(tested.error()));
    return std::nullopt;
  };
}

namespace {

// A folder of an unknown account would reach the store and fail there on its foreign key, as an
// internal fault worth retrying; it is the caller's mistake. The empty name is answered first.
std::expected<void, CommandError> check_folder_account(const MailState& state,
                                                       const CreateFolderRequest& request) {
  if (cleaned_folder_name(request.name).empty()) return {};
  auto account = get_account(state.active_db(), request.account_id);
  if (!account) return std::unexpected(internal_error(std::move(account.error())));
  if (!*account)
    return std::unexpected(new_command_error(kValidation, "Compte du dossier introuvable.", false));
  return {};
}

ConnectionTestRequest connection_test_request(const CommandArgs& args) {
  return ConnectionTestRequest{.email = args.text("email"),
                               .username = args.opt_text("username"),
                               .password = core::SecretString(args.text("password")),
                               .imap_host = args.text("imap_host"),
                               .imap_port = args.get<std::uint16_t>("imap_port"),
                               .imap_security = args.text("imap_security"),
                               .smtp_host = args.text("smtp_host"),
                               .smtp_port = args.get<std::uint16_t>("smtp_port"),
                               .smtp_security = args.text("smtp_security")};
}

}  // namespace

void add_sync_command_bodies(CommandBodies& bodies, const SyncCommandNetwork& network) {
  bodies["mail_test_connection"] = [network](CommandContext& context) -> CommandResult {
    auto result = test_connection(connection_test_request(context.args), smtp_connection_check(network.smtp),
                                  network.imap.connect);
    if (!result) return std::unexpected(std::move(result.error()));
    return serialize_connection_test_result(*result);
  };
  const FolderCommandNetwork folders{network.imap.connect, network.imap.oauth};
  bodies["mail_create_folder"] = [folders](CommandContext& context) -> CommandResult {
    const CreateFolderRequest request{context.args.text("account_id"), context.args.text("name"),
                                      context.args.opt_text("parent_remote")};
    if (auto known = check_folder_account(*context.state, request); !known)
      return std::unexpected(std::move(known.error()));
    auto folder = create_folder(*context.app, *context.state, request, folders);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return serialize_folder_dto(*folder);
  };
  bodies["mail_empty_folder"] = [folders](CommandContext& context) -> CommandResult {
    auto result = empty_folder(*context.app, *context.state, context.args.text("folder_id"), folders);
    if (!result) return std::unexpected(std::move(result.error()));
    return serialize_empty_folder_result(*result);
  };
  bodies["mail_sync_now"] = [network](CommandContext& context) -> CommandResult {
    // An account's task whose wait no longer fits what the account reads tries again at once.
    const StartTaskAgain restart_task = [&context](const std::string& account_id) {
      context.state->start_account_worker(context.app, account_id);
    };
    auto result = run_sync_now(*context.app, *context.state, context.args.opt_text("account_id"),
                               context.args.opt_text("folder_id"), network.imap, restart_task);
    if (!result) return std::unexpected(std::move(result.error()));
    return serialize_sync_now_result(*result);
  };
}

}  // namespace zx::mail
