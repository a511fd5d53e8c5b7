#pragma once
// Finding a message of the selected mailbox again by its Message-ID, when its UID cannot be trusted (the
// folder made anew, a move or an APPEND whose answer never came). IMAP's HEADER search ignores case and
// matches any part of the field, so its hits are only candidates: each one's Message-ID is fetched and
// taken only when it is the one sought, byte for byte (both unfolded, in the form of message_id_form.hpp).
//
// Contract: blocks the caller on the session, each exchange within `limit`. A failure (the connection cut,
// no answer in time, a NO or BAD to the search or the fetch) says nothing of whether the server holds the
// message: the caller keeps what waits on it and looks again later. An empty answer is the server's own
// word that the mailbox holds no such message.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_session.hpp"

namespace zx::mail {

// The Message-ID field of a message's header (or of the header lines a FETCH gave), unfolded and
// trimmed; none when the header has none or it is empty.
std::optional<std::string> header_message_id(std::string_view raw_header);

// The UIDs of the selected mailbox's messages whose Message-ID is `message_id`, in the server's order.
// A Message-ID that cannot be sent in a search (empty, too long, a control character, a byte beyond
// ASCII) is answered with no UID: such a message cannot be found this way at all.
std::expected<std::vector<std::uint32_t>, ImapFault> uids_with_message_id(ImapSession& session,
                                                                          std::string_view message_id,
                                                                          milliseconds limit);

}  // namespace zx::mail
