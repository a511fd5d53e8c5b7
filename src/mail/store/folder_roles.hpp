#pragma once
// The role and the display name of a folder as an IMAP server lists it, worked out from the listed name
// and its attributes only, before the folder is stored. Pure functions: no server, no store.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zx::mail {

// The stored word of a folder's role (its `special_use`).
enum class FolderRole { Inbox, Sent, Drafts, Trash, Junk, Archive, Custom };

// "inbox", "sent", "drafts", "trash", "junk", "archive" or "custom".
std::string_view folder_role_word(FolderRole role);

// Where the server keeps a listed folder: its hierarchy delimiter (none on a flat server) and the prefix
// of the personal namespace (RFC 2342), none when the server did not tell it.
struct FolderPlace {
  std::optional<std::string> delimiter;
  std::optional<std::string> personal_prefix;
};

// The role of a listed folder. `attributes` are the name attributes in the order the server listed them,
// as written on the wire (`\Sent`, `\HasNoChildren`, ...). A top-level name "inbox" in any case wins over
// the attributes; then the first attribute that names a role, at any depth; then well-known folder
// names, only at the top of the user's folders: directly in the personal namespace ("Trash", or
// "INBOX.Trash" where the prefix is "INBOX."; below INBOX too when the prefix is unknown). A folder the
// user keeps below another ("Clients/Corbeille") is the user's own.
FolderRole detect_folder_role(std::string_view remote_name, std::span<const std::string> attributes,
                              const FolderPlace& place);

// What the folder list shows: the French name of a role, or the folder's own last name segment.
std::string folder_display_name(std::string_view remote_name, FolderRole role);

}  // namespace zx::mail
