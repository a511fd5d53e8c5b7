#include "mail/imap/personal_namespace.hpp"

#include <variant>

#include "mail/imap/imap_command.hpp"

namespace zx::mail {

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
