#pragma once
// The role and the display name of a folder as an IMAP server lists it, worked out from the listed name
// and its attributes only, before the folder is stored. Pure functions: no server, no store.
#include <span>
#include <string>
#include <string_view>

namespace zx::mail {

// The stored word of a folder's role (its `special_use`).
enum class FolderRole { Inbox, Sent, Drafts, Trash, Junk, Archive, Custom };

// "inbox", "sent", "drafts", "trash", "junk", "archive" or "custom".
std::string_view folder_role_word(FolderRole role);

// The role of a listed folder. `attributes` are the name attributes in the order the server listed them,
// as written on the wire (`\Sent`, `\HasNoChildren`, ...). A top-level name "inbox" in any case wins over
// the attributes; then the first attribute that names a role; then well-known folder names.
FolderRole detect_folder_role(std::string_view remote_name, std::span<const std::string> attributes);

// What the folder list shows: the French name of a role, or the folder's own last name segment.
std::string folder_display_name(std::string_view remote_name, FolderRole role);

}  // namespace zx::mail
