#pragma once
// The rewrites of waiting changes (server_changes_waiting.hpp) by what the player learnt of their messages
// on the server: a message named under a former UIDVALIDITY of its folder found again under the folder's
// new one, or known gone from it; a change whose other messages were made narrowed to those still waiting.
// Each keeps its place in the order made, its rows and their Message-ID headers; written at once, so that
// a session cut short leaves the next one to go on from where it stopped. Same conventions as accounts.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

// What a look-up learnt of a message (by its local row) named under a former UIDVALIDITY: its UID under
// the folder's new one, or none when the folder no longer holds it (or holds several with its
// Message-ID, none of them taken).
using LearntUids = std::map<std::string, std::optional<std::uint32_t>>;

// Each change of `seqs` written under `former_validity` whose every message named under it is in `learnt`
// is rewritten under `validity`: the messages found to their UIDs, the others dropped with their rows and
// headers; one left naming no message is forgotten. Its placeholders stay as they are. A change with a
// message not learnt yet keeps the former UIDVALIDITY for all of its messages, untouched. One transaction.
StoreResult<void> rewrite_changes_found_again(const MailDb& db, std::span<const std::int64_t> seqs,
                                              std::uint32_t former_validity, const LearntUids& learnt,
                                              std::uint32_t validity);

// Each change of `seqs` that names any of `rows` narrowed to those messages, as it named them (the
// others were made). One transaction; answers the changes that name some, in the order given.
StoreResult<std::vector<std::int64_t>> narrow_changes_to_rows(const MailDb& db,
                                                              std::span<const std::int64_t> seqs,
                                                              const std::set<std::string>& rows);

}  // namespace zx::mail
