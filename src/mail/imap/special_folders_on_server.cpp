/*
 * Finds the folder that stands for a role and makes its mailbox when filing needs it. The store is
 * asked first; only when it knows no such folder does the session's namespace decide the name, and
 * the new row is written with its role. Having a row does not mean the mailbox exists, so making
 * it is a separate step: ensure_special_folder does it before filing, move_into_folder only after
 * a move has failed.
 */
#include "mail/imap/special_folders_on_server.hpp"

#include <array>
#include <optional>
#include <utility>

#include "mail/imap/personal_namespace.hpp"
#include "mail/store/folder_roles.hpp"
#include "mail/store/folders.hpp"

namespace zx::mail {
namespace {

struct SpecialRole {
  FolderRole role;
  std::string_view name;  // what the folder is called when the program makes it
};

// The roles listed here are the only ones a folder is made for. is_special_folder and
// special_folder both look words up in this table, so a role missing from it is neither created
// nor given a second move.
constexpr std::array<SpecialRole, 4> kSpecialRoles = {{{FolderRole::Sent, "Sent"},
                                                       {FolderRole::Archive, "Archive"},
                                                       {FolderRole::Junk, "Junk"},
                                                       {FolderRole::Trash, "Trash"}}};

std::optional<SpecialRole> special_role(std::string_view word) {
  for (const SpecialRole& special : kSpecialRoles) {
    if (folder_role_word(special.role) == word) return special;
  }
  return std::nullopt;
}

// Where the server keeps the user's folders: a folder made at the root of a server that keeps them
// below INBOX is refused.
std::pair<std::string, std::string> place_of(ImapSession& session, std::string_view name) {
  // With the prefix "INBOX." the name "Sent" becomes "INBOX.Sent". When no namespace is known the
  // name stays at the root with "/" as delimiter, and a namespace that gives no delimiter falls
  // back to "/" as well.
  const std::optional<PersonalNamespace> space = personal_namespace(session);
  if (!space) return {std::string(name), "/"};
  return {space->prefix + std::string(name), space->delimiter.value_or("/")};
}

}  // namespace

bool is_special_folder(const FolderDto& folder) {
  return special_role(folder.special_use).has_value();
}

std::expected<FolderDto, std::string> special_folder(ImapSession& session, const MailDb& db,
                                                     std::string_view account_id, std::string_view role) {
  auto found = find_folder_by_role(db, account_id, role);
  if (!found) return std::unexpected(std::move(found.error()));
  // Two levels are unwrapped: a failed read has already returned, and an empty optional means the
  // store simply has no such folder, which goes on to the naming below.
  if (*found) return std::move(**found);
  // Looked up only after the store, so a stored folder is returned even when its role is not in
  // the table. An unknown word is an error only when a folder would have to be named for it.
  const std::optional<SpecialRole> special = special_role(role);
  if (!special) return std::unexpected(std::string("Dossier special inconnu : ") + std::string(role));
  const auto [remote_name, delimiter] = place_of(session, special->name);
  return upsert_folder(db, account_id, remote_name, folder_display_name(remote_name, special->role),
                       delimiter, role, "[]");
}

// A refused SUBSCRIBE leaves the folder made: other clients only hide it.
std::expected<void, ImapFault> made_on_server(ImapSession& session, std::string_view mailbox) {
  auto made = session.create(mailbox, kImapCommandLimit);
  if (made) (void)session.subscribe(mailbox, kImapCommandLimit);
  return made;
}

std::expected<FolderDto, std::string> ensure_special_folder(ImapSession& session, const MailDb& db,
                                                            std::string_view account_id,
                                                            std::string_view role) {
  auto folder = special_folder(session, db, account_id, role);
  if (folder) create_and_subscribe(session, folder->remote_name);
  return folder;
}

MoveOutcome move_into_folder(ImapSession& session, const FolderDto& target,
                             std::span<const std::uint32_t> uids) {
  auto moved = move_uids(session, uids, target.remote_name);
  // The tests run from cheapest to the one that changes the server: CREATE is sent only for a
  // failed move into a special folder on a session that still works. If CREATE is refused, the
  // caller gets the move's own failure, not the CREATE's.
  if (moved || !is_special_folder(target) || !session.usable() ||
      !made_on_server(session, target.remote_name))
    return moved;
  return move_uids(session, uids, target.remote_name);
}

}  // namespace zx::mail
