#include "mail/store/folder_roles.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/text.hpp"

namespace zx::mail {
namespace {

// Servers write hierarchies with "/" or "."; whichever comes last starts the folder's own name, so the
// answer does not depend on the delimiter the server reported.
std::string_view last_segment(std::string_view remote_name) {
  const std::size_t cut = remote_name.find_last_of("/.");
  return cut == std::string_view::npos ? remote_name : remote_name.substr(cut + 1);
}

// Attributes are case-insensitive atoms on the wire.
std::optional<FolderRole> role_of_known_attribute(std::string_view attribute) {
  static constexpr std::array<std::pair<std::string_view, FolderRole>, 5> kSpecialUse = {{
      {"\\archive", FolderRole::Archive},
      {"\\drafts", FolderRole::Drafts},
      {"\\junk", FolderRole::Junk},
      {"\\sent", FolderRole::Sent},
      {"\\trash", FolderRole::Trash},
  }};
  static constexpr std::array<std::string_view, 6> kWithoutRole = {
      "\\noinferiors", "\\noselect", "\\marked", "\\unmarked", "\\all", "\\flagged"};
  const std::string word = core::ascii_lower(attribute);
  for (const auto& [name, role] : kSpecialUse) {
    if (word == name) return role;
  }
  for (const std::string_view name : kWithoutRole) {
    if (word == name) return std::nullopt;
  }
  // An extension attribute hints at a role by the words it contains, checked in this order.
  static constexpr std::array<std::pair<std::string_view, FolderRole>, 7> kHints = {{
      {"sent", FolderRole::Sent},
      {"draft", FolderRole::Drafts},
      {"trash", FolderRole::Trash},
      {"deleted", FolderRole::Trash},
      {"junk", FolderRole::Junk},
      {"spam", FolderRole::Junk},
      {"archive", FolderRole::Archive},
  }};
  for (const auto& [hint, role] : kHints) {
    if (word.find(hint) != std::string::npos) return role;
  }
  return std::nullopt;
}

std::optional<FolderRole> role_of_known_name(std::string_view name) {
  struct NamedRole {
    std::string_view name;
    FolderRole role;
  };
  static constexpr std::array<NamedRole, 24> kNames = {{
      {"inbox", FolderRole::Inbox},
      {"sent", FolderRole::Sent},
      {"sent mail", FolderRole::Sent},
      {"sent items", FolderRole::Sent},
      {"sent messages", FolderRole::Sent},
      {"envoyes", FolderRole::Sent},
      {"envoyés", FolderRole::Sent},
      {"draft", FolderRole::Drafts},
      {"drafts", FolderRole::Drafts},
      {"brouillons", FolderRole::Drafts},
      {"trash", FolderRole::Trash},
      {"bin", FolderRole::Trash},
      {"deleted", FolderRole::Trash},
      {"deleted items", FolderRole::Trash},
      {"deleted messages", FolderRole::Trash},
      {"corbeille", FolderRole::Trash},
      {"junk", FolderRole::Junk},
      {"spam", FolderRole::Junk},
      {"junk e-mail", FolderRole::Junk},
      {"indesirables", FolderRole::Junk},
      {"indésirables", FolderRole::Junk},
      {"archive", FolderRole::Archive},
      {"archives", FolderRole::Archive},
      {"all mail", FolderRole::Archive},
  }};
  const std::string word = core::ascii_lower(core::trim(name));
  for (const NamedRole& named : kNames) {
    if (word == named.name) return named.role;
  }
  return std::nullopt;
}

// \All and \Flagged name no role here, but they tell that the server, not the user, made the folder,
// wherever it sits: its name may then say which it is (Gmail's "[Gmail]/All Mail").
bool marked_by_server(std::span<const std::string> attributes) {
  return std::any_of(attributes.begin(), attributes.end(), [](const std::string& attribute) {
    return core::ascii_iequals(attribute, "\\all") || core::ascii_iequals(attribute, "\\flagged");
  });
}

// The folder's name within the user's top level, or none for a folder below another. Without a
// delimiter the server has no levels. A server that did not say where it keeps folders may keep them
// below INBOX, as many hosting servers do.
std::optional<std::string_view> top_level_name(std::string_view remote_name, const FolderPlace& place) {
  if (!place.delimiter || place.delimiter->empty()) return remote_name;
  const std::string_view delimiter = *place.delimiter;
  std::string_view name = remote_name;
  if (place.personal_prefix) {
    if (name.starts_with(*place.personal_prefix)) name.remove_prefix(place.personal_prefix->size());
  } else if (constexpr std::string_view kInbox = "inbox";
             name.size() > kInbox.size() && core::ascii_iequals(name.substr(0, kInbox.size()), kInbox) &&
             name.substr(kInbox.size()).starts_with(delimiter)) {
    name.remove_prefix(kInbox.size() + delimiter.size());
  }
  if (name.find(delimiter) != std::string_view::npos) return std::nullopt;
  return name;
}

}  // namespace

std::string_view folder_role_word(FolderRole role) {
  switch (role) {
    case FolderRole::Inbox:
      return "inbox";
    case FolderRole::Sent:
      return "sent";
    case FolderRole::Drafts:
      return "drafts";
    case FolderRole::Trash:
      return "trash";
    case FolderRole::Junk:
      return "junk";
    case FolderRole::Archive:
      return "archive";
    case FolderRole::Custom:
      break;
  }
  return "custom";
}

FolderRole detect_folder_role(std::string_view remote_name, std::span<const std::string> attributes,
                              const FolderPlace& place) {
  if (core::ascii_iequals(remote_name, "inbox")) return FolderRole::Inbox;
  for (const std::string& attribute : attributes) {
    if (const auto role = role_of_known_attribute(attribute)) return *role;
  }
  if (marked_by_server(attributes))
    return role_of_known_name(last_segment(remote_name)).value_or(FolderRole::Custom);
  const auto top = top_level_name(remote_name, place);
  return top ? role_of_known_name(*top).value_or(FolderRole::Custom) : FolderRole::Custom;
}

std::string folder_display_name(std::string_view remote_name, FolderRole role) {
  switch (role) {
    case FolderRole::Inbox:
      return "Boîte de réception";
    case FolderRole::Sent:
      return "Envoyés";
    case FolderRole::Drafts:
      return "Brouillons";
    case FolderRole::Trash:
      return "Corbeille";
    case FolderRole::Junk:
      return "Indésirables";
    case FolderRole::Archive:
      return "Archives";
    case FolderRole::Custom:
      break;
  }
  return std::string(last_segment(remote_name));
}

}  // namespace zx::mail
