/*
 * Issues LIST with an empty reference, then reads its entries up to the completion, with a
 * separate error text for each step's failure.
 */
#include "mail/imap/mailbox_list.hpp"

#include <fmt/format.h>

#include <utility>

namespace zx::mail {

std::expected<std::vector<ImapListEntry>, std::string> list_mailboxes(ImapSession& session,
                                                                      std::string_view pattern) {
  auto pending = session.issue_list("", pattern, kImapCommandLimit);
  if (!pending) {
    // kImapCommandLimit covers only the sending; a server that falls silent afterwards fails in
    // read_list and gets the reading text.
    if (pending.error().timed_out()) return std::unexpected("Delai depasse lors du LIST des dossiers IMAP.");
    return std::unexpected(fmt::format("Erreur IMAP LIST : {}", pending.error().text));
  }
  auto entries = session.read_list(std::move(*pending));
  if (!entries)
    return std::unexpected(fmt::format("Erreur lecture flux IMAP LIST : {}", entries.error().text));
  return std::move(*entries);
}

}  // namespace zx::mail
