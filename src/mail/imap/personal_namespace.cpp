/*
 * Asks the server for its namespaces and, separately, reduces a prefix to the folder level it
 * names. The query returns the first entry of the first non-empty personal list; the reduction is
 * string work on that result and needs no session.
 */
#include "mail/imap/personal_namespace.hpp"

#include <variant>

#include "core/text.hpp"
#include "mail/imap/imap_command.hpp"

namespace zx::mail {

std::optional<std::string> namespace_level(const PersonalNamespace& space) {
  // An empty delimiter is ruled out first, since ends_with would accept it for any prefix.
  if (!space.delimiter || space.delimiter->empty() || !space.prefix.ends_with(*space.delimiter))
    return std::nullopt;
  std::string level = space.prefix.substr(0, space.prefix.size() - space.delimiter->size());
  // Only the whole level is compared: "INBOX." gives none, while "INBOX.Mail." gives "INBOX.Mail".
  if (level.empty() || core::ascii_iequals(level, "INBOX")) return std::nullopt;
  return level;
}

std::optional<PersonalNamespace> personal_namespace(ImapSession& session) {
  if (!session.load_capabilities(kImapCommandLimit) || !session.has_capability("NAMESPACE"))
    return std::nullopt;
  auto answer = session.run(*ImapCommandWriter("NAMESPACE").finish(), kImapCommandLimit);
  if (!answer) return std::nullopt;
  for (const ImapResponse& response : answer->untagged) {
    const auto* spaces = std::get_if<ImapNamespace>(&response);
    if (spaces && !spaces->personal.empty())
      return PersonalNamespace{spaces->personal.front().prefix, spaces->personal.front().delimiter};
  }
  return std::nullopt;
}

}  // namespace zx::mail
