#include "mail/sync/folder_refresh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/imap/mailbox_name.hpp"
#include "mail/imap/personal_namespace.hpp"
#include "mail/store/default_folders.hpp"
#include "mail/store/folder_roles.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/unselectable_folders.hpp"

namespace zx::mail {
namespace {

constexpr std::array<std::string_view, 11> kNamedAttributes = {
    "NoInferiors", "NoSelect", "Marked", "Unmarked", "All",  "Archive",
    "Drafts",      "Flagged",  "Junk",   "Sent",     "Trash"};

std::string attribute_text(const std::string& attribute) {
  if (attribute.starts_with('\\')) {
    const std::string_view bare = std::string_view(attribute).substr(1);
    for (const std::string_view name : kNamedAttributes) {
      if (core::ascii_iequals(bare, name)) return std::string(name);
    }
  }
  return "Extension(" + core::debug_quoted(attribute) + ")";
}

// A name the server will not open: a level holding other folders (the "Mail" of a server that keeps
// the user's folders below "Mail/"), or one it lists only for what lies below it (RFC 5258's
// \NonExistent, which implies \Noselect).
bool is_unselectable(const ImapListEntry& entry) {
  return std::any_of(entry.attributes.begin(), entry.attributes.end(), [](const std::string& attribute) {
    return core::ascii_iequals(attribute, "\\Noselect") || core::ascii_iequals(attribute, "\\NonExistent");
  });
}

bool is_namespace_level(const ImapListEntry& entry, const std::optional<PersonalNamespace>& space) {
  return space && namespace_level(*space) == entry.name;
}

bool is_folder(const ImapListEntry& entry, const std::optional<PersonalNamespace>& space) {
  return !entry.lsub && !is_unselectable(entry) && !is_namespace_level(entry, space);
}

// The names listed that are no folder, and the namespace's level also when the server lists it no more.
std::vector<std::string> names_of_no_folder(const std::vector<ImapListEntry>& entries,
                                            const std::optional<PersonalNamespace>& space) {
  std::vector<std::string> names;
  for (const ImapListEntry& entry : entries)
    if (!entry.lsub && !is_folder(entry, space)) names.push_back(entry.name);
  if (const auto level = space ? namespace_level(*space) : std::nullopt) names.push_back(*level);
  return names;
}

constexpr std::array<FolderRole, 5> kFilingRoles = {FolderRole::Drafts, FolderRole::Sent, FolderRole::Archive,
                                                    FolderRole::Junk, FolderRole::Trash};

// A selectable folder as the server listed it, with its role.
struct ListedFolder {
  const ImapListEntry* entry;
  std::string shown;  // names are matched and shown decoded; the wire form stays the remote name
  FolderRole role;
};

std::vector<ListedFolder> selectable_folders(const std::vector<ImapListEntry>& entries,
                                             const std::optional<PersonalNamespace>& space) {
  std::vector<ListedFolder> listed;
  for (const ImapListEntry& entry : entries) {
    if (!is_folder(entry, space)) continue;
    std::string shown = decode_mailbox_name(entry.name).value_or(entry.name);
    const FolderPlace place{entry.delimiter, space ? std::optional(space->prefix) : std::nullopt};
    const FolderRole role = detect_folder_role(shown, entry.attributes, place);
    listed.push_back({&entry, std::move(shown), role});
  }
  return listed;
}

ListedFolderRow row_of(const ListedFolder& folder) {
  const ImapListEntry& entry = *folder.entry;
  return {entry.name, folder_display_name(folder.shown, folder.role), entry.delimiter.value_or("/"),
          std::string(folder_role_word(folder.role)), folder_attributes_json(entry.attributes)};
}

// A folder that reads as a role another folder holds is shown as the user named it.
std::string own_folder_name(std::string_view remote_name) {
  return folder_display_name(decode_mailbox_name(remote_name).value_or(std::string(remote_name)),
                             FolderRole::Custom);
}

bool marked_with_role(const ListedFolder& folder) {
  const std::string attribute = fmt::format("\\{}", folder_role_word(folder.role));
  return std::any_of(folder.entry->attributes.begin(), folder.entry->attributes.end(),
                     [&](const std::string& listed) { return core::ascii_iequals(listed, attribute); });
}

// The server's folder for a role, as filing picks it among several: the one marked with the role's
// special-use attribute, else the first listed.
const ListedFolder* server_folder_for(const std::vector<ListedFolder>& listed, FolderRole role) {
  const ListedFolder* first = nullptr;
  for (const ListedFolder& folder : listed) {
    if (folder.role != role) continue;
    if (marked_with_role(folder)) return &folder;
    if (!first) first = &folder;
  }
  return first;
}

// Where a default folder the server never held belongs now: the server's own folder of its role, or,
// on a server that keeps every folder in a namespace ("INBOX."), the same name there, where filing
// into it can create it. None where it stays as it is.
std::optional<std::pair<std::string, std::string>> new_place(const std::vector<ListedFolder>& listed,
                                                             FolderRole role, const FolderDto& unheld,
                                                             const std::optional<PersonalNamespace>& space) {
  if (const ListedFolder* own = server_folder_for(listed, role))
    return std::pair(own->entry->name, own->entry->delimiter.value_or("/"));
  if (!space || space->prefix.empty() || unheld.remote_name.starts_with(space->prefix)) return std::nullopt;
  return std::pair(space->prefix + unheld.remote_name, space->delimiter.value_or(unheld.delimiter));
}

// Done before the listed folders are stored, so that a default one takes the server's name and keeps
// its id rather than showing beside it.
StoreResult<void> place_unheld_defaults(const MailDb& db, const AccountDto& account,
                                        const std::vector<ListedFolder>& listed,
                                        const std::optional<PersonalNamespace>& space) {
  std::set<std::string> names;
  for (const ListedFolder& folder : listed) names.insert(folder.entry->name);
  for (const FolderRole role : kFilingRoles) {
    auto unheld = unheld_default_folder(db, account.id, folder_role_word(role), names);
    if (!unheld) return std::unexpected(unheld.error());
    if (!*unheld) continue;
    const auto place = new_place(listed, role, **unheld, space);
    if (!place) continue;
    if (auto handed = hand_default_folder_over(db, (*unheld)->id, place->first, place->second); !handed)
      return handed;
  }
  return {};
}

}  // namespace

std::string folder_attributes_json(std::span<const std::string> attributes) {
  nlohmann::json texts = nlohmann::json::array();
  for (const std::string& attribute : attributes) texts.push_back(attribute_text(attribute));
  // Bytes that are not UTF-8 are written as U+FFFD rather than losing the whole list.
  return core::json::write_compact(texts);
}

std::expected<std::vector<FolderDto>, std::string> refresh_account_folders(ImapSession& session,
                                                                           const MailDb& db,
                                                                           const AccountDto& account) {
  auto listed = refresh_listed_folders(session, db, account);
  if (!listed) return std::unexpected(listed.error());
  return list_folders(db, account.id);
}

std::expected<std::vector<FolderDto>, std::string> refresh_listed_folders(ImapSession& session,
                                                                          const MailDb& db,
                                                                          const AccountDto& account) {
  auto entries = list_mailboxes(session);
  if (!entries) return std::unexpected(entries.error());
  const auto space = personal_namespace(session);
  const std::vector<ListedFolder> listed = selectable_folders(*entries, space);
  if (auto removed = remove_unselectable_folders(db, account.id, names_of_no_folder(*entries, space));
      !removed)
    return std::unexpected(removed.error());
  if (auto placed = place_unheld_defaults(db, account, listed, space); !placed)
    return std::unexpected(placed.error());
  std::vector<ListedFolderRow> rows;
  for (const ListedFolder& folder : listed) rows.push_back(row_of(folder));
  auto stored = store_listed_folders(db, account.id, rows, own_folder_name);
  if (!stored) return std::unexpected(stored.error());
  const std::set<std::string> listed_ids(stored->begin(), stored->end());
  auto folders = list_folders(db, account.id);
  if (!folders) return std::unexpected(folders.error());
  std::erase_if(*folders, [&](const FolderDto& folder) { return !listed_ids.contains(folder.id); });
  return std::move(*folders);
}

}  // namespace zx::mail
