#include "mail/sync/folder_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "core/net/connection_security.hpp"
#include "core/text.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/content/char_filters.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/mailbox_name.hpp"
#include "mail/imap/personal_namespace.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/sync/folder_refresh.hpp"

namespace zx::mail {
namespace {

constexpr milliseconds kStepLimit = kImapCommandLimit;
constexpr std::string_view kDefaultDelimiter = "/";
constexpr std::string_view kFlagUndeleted = "-FLAGS.SILENT (\\Deleted)";
constexpr std::string_view kInbox = "INBOX";

using ServerStep = std::expected<void, std::string>;

CommandError network_error(std::string text) {
  return new_command_error(kNetwork, std::move(text), true);
}

std::expected<ImapSession, std::string> connect_account(AppHandle& app, MailState& state,
                                                        const AccountDto& account,
                                                        const FolderCommandNetwork& network) {
  auto credential = resolve_account_credential(state, app, account, network.oauth);
  if (!credential) return std::unexpected(std::move(credential.error()));
  const auto security = core::parse_security_setting(account.imap_security);
  if (!security) return std::unexpected("Securite IMAP invalide");
  auto session = imap_connect(account.imap_host, account.imap_port, *security, *credential, network.connect);
  if (!session) return std::unexpected(std::move(session.error().message));
  return std::move(*session);
}

// Servers differ ("/", "." and others), and one may use another below a namespace than at the root,
// so the parent's own listing decides. A parent the server does not list falls back to the root's
// delimiter (LIST "" ""), and a server that names none to "/".
std::expected<std::string, std::string> delimiter_below(ImapSession& session,
                                                        const std::optional<std::string>& parent) {
  if (parent) {
    auto entries = list_mailboxes(session, *parent);
    if (!entries) return std::unexpected(entries.error());
    for (const ImapListEntry& entry : *entries) {
      if (entry.name == *parent) return entry.delimiter.value_or(std::string(kDefaultDelimiter));
    }
  }
  auto root = list_mailboxes(session, "");
  if (!root) return std::unexpected(root.error());
  for (const ImapListEntry& entry : *root) {
    if (entry.delimiter) return *entry.delimiter;
  }
  return std::string(kDefaultDelimiter);
}

std::string child_name(const std::optional<std::string>& parent, std::string_view delimiter,
                       std::string_view wire_name) {
  if (!parent) return std::string(wire_name);
  return fmt::format("{}{}{}", *parent, delimiter, wire_name);
}

struct CreatedMailbox {
  std::string remote_name;
  std::string delimiter;
  std::string shown;  // the name the folder list shows
};

// Where a folder the user names goes on the server: below the parent picked, else in the user's
// personal namespace, which on servers that keep every folder below INBOX is "INBOX." (a folder made
// at the root there is refused).
struct NewMailboxPlace {
  std::optional<std::string> parent;
  std::string prefix;  // the namespace's, when there is no parent
  std::string delimiter;
};

std::expected<NewMailboxPlace, std::string> place_for_new_mailbox(ImapSession& session,
                                                                  const std::optional<std::string>& parent) {
  if (!parent) {
    if (auto space = personal_namespace(session); space && space->delimiter)
      return NewMailboxPlace{std::nullopt, space->prefix, *space->delimiter};
  }
  auto delimiter = delimiter_below(session, parent);
  if (!delimiter) return std::unexpected(delimiter.error());
  return NewMailboxPlace{parent, "", std::move(*delimiter)};
}

// A level left empty ("Clients/", "/Clients", "a//b") or made only of blanks ("a/ /b") is not a name
// the server keeps: Dovecot makes "Clients" for "Clients/", and the store would list a folder the server
// lacks, into which every move is refused. Such a name is refused before the server is asked.
bool has_empty_level(std::string_view name, std::string_view delimiter) {
  if (delimiter.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find(delimiter, start);
    if (core::is_blank(name.substr(start, end == std::string_view::npos ? end : end - start))) return true;
    if (end == std::string_view::npos) return false;
    start = end + delimiter.size();
  }
}

CommandError empty_level_error(std::string_view delimiter) {
  return new_command_error(
      kValidation,
      fmt::format("Nom de dossier invalide : il ne peut ni commencer ni finir par \"{0}\", ni contenir "
                  "\"{0}{0}\".",
                  delimiter),
      false);
}

// INBOX is one name in any letter case (RFC 3501 5.1), so a prefix starting with it ("INBOX.") is
// typed as "inbox." or "Inbox." as well; the rest of the prefix is matched as the server wrote it.
bool is_below_inbox(std::string_view prefix, std::string_view delimiter) {
  return !delimiter.empty() && prefix.size() > kInbox.size() &&
         core::ascii_iequals(prefix.substr(0, kInbox.size()), kInbox) &&
         prefix.substr(kInbox.size()).starts_with(delimiter);
}

bool starts_with_prefix(std::string_view name, std::string_view prefix, std::string_view delimiter) {
  if (name.size() < prefix.size()) return false;
  const std::size_t any_case = is_below_inbox(prefix, delimiter) ? kInbox.size() : 0;
  return core::ascii_iequals(name.substr(0, any_case), prefix.substr(0, any_case)) &&
         name.substr(any_case, prefix.size() - any_case) == prefix.substr(any_case);
}

// A name typed with the namespace's prefix ("INBOX.Nouveau") names the folder the user means, not one
// below a folder "INBOX" of that namespace: the prefix is dropped, as if typed without it.
std::string without_prefix(const NewMailboxPlace& place, std::string name) {
  if (place.parent || place.prefix.empty()) return name;
  const std::string prefix = decode_mailbox_name(place.prefix).value_or(place.prefix);
  if (starts_with_prefix(name, prefix, place.delimiter)) name.erase(0, prefix.size());
  return name;
}

// At the root INBOX is the inbox the account already has, whatever the letter case: the server
// refuses to make it again, or makes a second folder shown under the inbox's own name.
CommandError inbox_name_error(std::string_view name) {
  return new_command_error(
      kValidation, fmt::format("Nom de dossier invalide : \"{}\" est deja la boite de reception.", name),
      false);
}

// What the server would not keep as the user means it, refused before it is asked. "Inbox" names the
// inbox only at the root or in a namespace below it; in another ("Mail/") it is a folder like any other.
std::optional<CommandError> refused_name(const std::optional<std::string>& parent, std::string_view shown,
                                         std::string_view delimiter, std::string_view prefix) {
  if (has_empty_level(shown, delimiter)) return empty_level_error(delimiter);
  if (!parent && core::ascii_iequals(shown, kInbox) && (prefix.empty() || is_below_inbox(prefix, delimiter)))
    return inbox_name_error(shown);
  return std::nullopt;
}

std::expected<CreatedMailbox, std::string> create_on_server(ImapSession& session, NewMailboxPlace place,
                                                            std::string shown) {
  const std::string wire_name = encode_mailbox_name(shown);
  CreatedMailbox created{place.prefix + child_name(place.parent, place.delimiter, wire_name),
                         std::move(place.delimiter), std::move(shown)};
  if (auto made = session.create(created.remote_name, kStepLimit); !made) {
    if (made.error().timed_out()) return std::unexpected("Delai CREATE IMAP depasse.");
    return std::unexpected(fmt::format("Creation dossier IMAP refusee : {}", made.error().text));
  }
  // An unsubscribed mailbox still exists and is listed; other clients just hide it.
  (void)session.subscribe(created.remote_name, kStepLimit);
  return created;
}

std::expected<std::vector<std::uint32_t>, std::string> searched_uids(ImapSession& session,
                                                                     std::string_view criteria) {
  auto found = session.uid_search(criteria, kStepLimit);
  if (found) return std::move(*found);
  if (found.error().timed_out()) return std::unexpected("Delai depasse lors de UID SEARCH IMAP.");
  return std::unexpected(fmt::format("Erreur IMAP UID SEARCH : {}", found.error().text));
}

// Without UIDPLUS only a plain EXPUNGE removes what was marked. It also takes messages another client
// marked deleted in this mailbox, which the user asked to empty whole.
ServerStep expunge_all(ImapSession& session) {
  if (auto done = session.run(*ImapCommandWriter("EXPUNGE").finish(), kStepLimit); !done) {
    if (done.error().timed_out()) return std::unexpected("Delai depasse lors de EXPUNGE IMAP.");
    return std::unexpected(fmt::format("Erreur IMAP EXPUNGE : {}", done.error().text));
  }
  return {};
}

ServerStep mark_and_expunge(ImapSession& session, std::span<const std::uint32_t> uids) {
  if (auto marked = store_flags(session, uids, kFlagDeleted); !marked) return marked;
  if (session.load_capabilities(kStepLimit) && session.has_capability("UIDPLUS")) {
    return expunge_uids(session, uids);
  }
  return expunge_all(session);
}

// The messages this emptying marked (not those another client had marked before it): the window keeps
// them after a refusal, so the server must not hold them marked for the next EXPUNGE of any client.
void unmark_after_refusal(ImapSession& session, std::span<const std::uint32_t> uids,
                          const std::vector<std::uint32_t>& marked_before) {
  if (!session.usable()) return;
  std::vector<std::uint32_t> marked_here;
  std::copy_if(uids.begin(), uids.end(), std::back_inserter(marked_here), [&](std::uint32_t uid) {
    return !std::binary_search(marked_before.begin(), marked_before.end(), uid);
  });
  (void)store_flags(session, marked_here, kFlagUndeleted);
}

// The UIDs the search found, not "1:*": a message that arrives meanwhile is not the user's to remove
// unseen, and UID EXPUNGE then touches exactly what was marked here.
ServerStep empty_on_server(ImapSession& session, std::string_view mailbox) {
  auto selected = session.select(mailbox, kStepLimit);
  if (!selected) {
    if (selected.error().timed_out()) return std::unexpected("Delai SELECT IMAP depasse.");
    return std::unexpected(fmt::format("SELECT {} echoue : {}", mailbox, selected.error().text));
  }
  if (selected->exists == 0) return {};
  auto uids = searched_uids(session, "ALL");
  if (!uids) return std::unexpected(uids.error());
  auto marked_before = searched_uids(session, "DELETED");
  if (!marked_before) return std::unexpected(marked_before.error());
  std::sort(marked_before->begin(), marked_before->end());
  auto emptied = mark_and_expunge(session, *uids);
  if (!emptied) unmark_after_refusal(session, *uids, *marked_before);
  return emptied;
}

// The server's delimiter below the parent decides which names have an empty level; its namespace's
// prefix typed before the name is dropped first.
std::expected<CreatedMailbox, CommandError> create_for_account(AppHandle& app, MailState& state,
                                                               const AccountDto& account,
                                                               const std::optional<std::string>& parent,
                                                               const std::string& cleaned,
                                                               const FolderCommandNetwork& network) {
  auto session = connect_account(app, state, account, network);
  if (!session) return std::unexpected(network_error(std::move(session.error())));
  auto place = place_for_new_mailbox(*session, parent);
  if (!place) return std::unexpected(network_error(std::move(place.error())));  // no LOGOUT
  std::string shown = without_prefix(*place, cleaned);
  const std::string prefix = decode_mailbox_name(place->prefix).value_or(place->prefix);
  if (auto refusal = refused_name(parent, shown, place->delimiter, prefix)) {
    imap_logout(std::move(*session));
    return std::unexpected(std::move(*refusal));
  }
  auto created = create_on_server(*session, std::move(*place), std::move(shown));
  if (!created) return std::unexpected(network_error(std::move(created.error())));  // no LOGOUT
  imap_logout(std::move(*session));
  return std::move(*created);
}

}  // namespace

std::string serialize_empty_folder_result(const EmptyFolderResultDto& result) {
  return core::json::write_compact(core::json::Ordered{{"deleted_count", result.deleted_count}});
}

std::string cleaned_folder_name(std::string_view name) {
  return strip_control_chars(core::trim(name));
}

std::expected<FolderDto, CommandError> create_folder(AppHandle& app, MailState& state,
                                                     const CreateFolderRequest& request,
                                                     const FolderCommandNetwork& network) {
  const std::string cleaned = cleaned_folder_name(request.name);
  if (cleaned.empty())
    return std::unexpected(new_command_error(kValidation, "Le nom du dossier est vide.", false));
  std::optional<std::string> parent;
  if (request.parent_remote && !core::is_blank(*request.parent_remote))
    parent = std::string(core::trim(*request.parent_remote));
  const std::string wire_name = encode_mailbox_name(cleaned);
  const MailDb db = state.active_db();

  CreatedMailbox mailbox{child_name(parent, kDefaultDelimiter, wire_name), std::string(kDefaultDelimiter),
                         cleaned};
  bool made_on_server = false;
  if (!state.is_demo_mode()) {
    auto account = get_account(db, request.account_id);
    if (!account) return std::unexpected(internal_error(std::move(account.error())));
    if (*account) {
      auto created = create_for_account(app, state, **account, parent, cleaned, network);
      if (!created) return std::unexpected(std::move(created.error()));
      mailbox = std::move(*created);
      made_on_server = true;
    }
  }
  // A folder stored without a server is held to the same names.
  if (!made_on_server) {
    if (auto refusal = refused_name(parent, mailbox.shown, mailbox.delimiter, ""))
      return std::unexpected(std::move(*refusal));
  }

  auto stored = upsert_folder(db, request.account_id, mailbox.remote_name, mailbox.shown, mailbox.delimiter,
                              "custom", "[]");
  if (!stored) return std::unexpected(internal_error(std::move(stored.error())));
  emit_folder_counts(app, db);
  return std::move(*stored);
}

std::expected<EmptyFolderResultDto, CommandError> empty_folder(AppHandle& app, MailState& state,
                                                               std::string_view folder_id,
                                                               const FolderCommandNetwork& network) {
  const MailDb db = state.active_db();
  auto folder = get_folder(db, folder_id);
  if (!folder) return std::unexpected(internal_error(std::move(folder.error())));
  if (!*folder) return std::unexpected(new_command_error(kValidation, "Dossier introuvable.", false));
  if ((*folder)->special_use != "trash" && (*folder)->special_use != "junk") {
    return std::unexpected(new_command_error(
        kValidation, "Seuls les dossiers Corbeille et Indesirables peuvent etre vides.", false));
  }

  if (!state.is_demo_mode()) {
    auto account = get_account(db, (*folder)->account_id);
    if (!account) return std::unexpected(internal_error(std::move(account.error())));
    if (*account) {
      auto session = connect_account(app, state, **account, network);
      if (!session) return std::unexpected(network_error(std::move(session.error())));
      if (auto emptied = empty_on_server(*session, (*folder)->remote_name); !emptied) {
        return std::unexpected(network_error(std::move(emptied.error())));  // no LOGOUT
      }
      imap_logout(std::move(*session));
    }
  }

  auto deleted = empty_folder_local(db, folder_id);
  if (!deleted) return std::unexpected(internal_error(std::move(deleted.error())));
  emit_folder_counts(app, db);
  return EmptyFolderResultDto{*deleted};
}

}  // namespace zx::mail
