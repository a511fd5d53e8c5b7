/*
 * Brings the stored folders of an account in line with what its IMAP server lists. One LIST is
 * read to its end, each selectable entry is upserted with its role, display name and attributes,
 * and the stored rows are then read back. One entry point answers with every stored folder of the
 * account, the other with only those the server has just listed. Failures from the server or the
 * store come back as text and end the refresh.
 */
#include "mail/imap/folder_refresh.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "mail/imap/folder_roles.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/imap/mailbox_name.hpp"
#include "mail/store/folders.hpp"

namespace zx::mail {
namespace {

constexpr std::array<std::string_view, 11> kNamedAttributes = {
    "NoInferiors", "NoSelect", "Marked", "Unmarked", "All",  "Archive",
    "Drafts",      "Flagged",  "Junk",   "Sent",     "Trash"};

// A known attribute takes the table's spelling whatever its case on the wire: `\sent` gives
// "Sent". Everything else, `\HasNoChildren` or a word without a backslash included, is quoted
// whole inside "Extension(...)".
std::string attribute_text(const std::string& attribute) {
  if (attribute.starts_with('\\')) {
    const std::string_view bare = std::string_view(attribute).substr(1);
    for (const std::string_view name : kNamedAttributes) {
      if (core::ascii_iequals(bare, name)) return std::string(name);
    }
  }
  return "Extension(" + core::debug_quoted(attribute) + ")";
}

bool is_noselect(const ImapListEntry& entry) {
  for (const std::string& attribute : entry.attributes) {
    if (core::ascii_iequals(attribute, "\\Noselect")) return true;
  }
  return false;
}

// The raw name is the fallback when decoding fails, so an oddly encoded folder is still stored. A
// server that gives no delimiter gets "/".
StoreResult<FolderDto> store_entry(const MailDb& db, const AccountDto& account, const ImapListEntry& entry) {
  // Names are matched and shown decoded; the wire form stays the remote name the commands send back.
  const std::string shown = decode_mailbox_name(entry.name).value_or(entry.name);
  const FolderRole role = detect_folder_role(shown, entry.attributes);
  return upsert_folder(db, account.id, entry.name, folder_display_name(shown, role),
                       entry.delimiter.value_or("/"), folder_role_word(role),
                       folder_attributes_json(entry.attributes));
}

}  // namespace

std::expected<std::vector<ImapListEntry>, std::string> list_mailboxes(ImapSession& session,
                                                                      std::string_view pattern) {
  auto pending = session.issue_list("", pattern, kImapCommandLimit);
  if (!pending) {
    if (pending.error().timed_out()) return std::unexpected("Delai depasse lors du LIST des dossiers IMAP.");
    return std::unexpected(fmt::format("Erreur IMAP LIST : {}", pending.error().text));
  }
  auto entries = session.read_list(std::move(*pending));
  if (!entries)
    return std::unexpected(fmt::format("Erreur lecture flux IMAP LIST : {}", entries.error().text));
  return std::move(*entries);
}

std::string folder_attributes_json(std::span<const std::string> attributes) {
  nlohmann::json texts = nlohmann::json::array();
  for (const std::string& attribute : attributes) texts.push_back(attribute_text(attribute));
  // Bytes that are not UTF-8 are written as U+FFFD rather than losing the whole list.
  return core::json::write_compact(texts);
}

std::expected<std::vector<FolderDto>, std::string> refresh_account_folders(ImapSession& session,
                                                                           const MailDb& db,
                                                                           const AccountDto& account) {
  // Only the success of this call matters. The list is read again because the one it returns
  // leaves out stored folders the server did not list.
  auto listed = refresh_listed_folders(session, db, account);
  if (!listed) return std::unexpected(listed.error());
  return list_folders(db, account.id);
}

std::expected<std::vector<FolderDto>, std::string> refresh_listed_folders(ImapSession& session,
                                                                          const MailDb& db,
                                                                          const AccountDto& account) {
  auto entries = list_mailboxes(session);
  if (!entries) return std::unexpected(entries.error());
  std::set<std::string> listed_ids;
  for (const ImapListEntry& entry : *entries) {
    // A \Noselect name is only a node of the hierarchy and cannot be selected, so it gets no row
    // here; a row stored for it earlier is left alone.
    if (entry.lsub || is_noselect(entry)) continue;
    auto stored = store_entry(db, account, entry);
    // Stops at the first store failure; nothing here undoes the entries already upserted.
    if (!stored) return std::unexpected(stored.error());
    listed_ids.insert(stored->id);
  }
  auto folders = list_folders(db, account.id);
  if (!folders) return std::unexpected(folders.error());
  // Drops folders the server did not list from the answer only; their rows stay in the store.
  std::erase_if(*folders, [&](const FolderDto& folder) { return !listed_ids.contains(folder.id); });
  return std::move(*folders);
}

}  // namespace zx::mail
