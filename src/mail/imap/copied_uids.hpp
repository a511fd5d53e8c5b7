#pragma once
// Where a server filed the messages of a UID MOVE or UID COPY, read from its COPYUID answer
// (RFC 4315): the source and target UID sets name the messages in the same order.
//
// Pure functions; no I/O.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mail/imap/imap_response.hpp"

namespace zx::mail {

struct CopiedUid {
  std::uint32_t source_uid = 0;
  std::uint32_t target_uid = 0;
  bool operator==(const CopiedUid&) const = default;
};

// Every message the server moved or copied, with the target mailbox's UIDVALIDITY.
struct CopiedUids {
  std::uint32_t uid_validity = 0;
  std::vector<CopiedUid> pairs;
  bool operator==(const CopiedUids&) const = default;
};

// The two sets paired in order ("4,7:9" and "20:23" give 4->20, 7->21, 8->22, 9->23). A range runs
// upwards whichever way it is written. None at all when either set does not read as UIDs, when
// they differ in length, or when they name more than `most` messages: a server that claims to have
// copied more than it was asked is not believed.
std::vector<CopiedUid> copied_uid_pairs(const ImapCopyUid& code, std::size_t most);

}  // namespace zx::mail
