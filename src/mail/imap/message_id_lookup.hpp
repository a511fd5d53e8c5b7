#pragma once
// Finding messages of the selected mailbox again by their Message-ID, when their UIDs cannot be trusted
// (the folder made anew, a move or an APPEND whose answer never came). IMAP's HEADER search ignores case
// and matches any part of the field, so its hits are only candidates: each one's Message-ID is fetched
// and taken only when it is the one sought, byte for byte (both unfolded, in the form of
// message_id_form.hpp). Several ids are sought in few exchanges: one UID SEARCH for a group of them (their
// HEADER keys OR'ed), then one UID FETCH of all the group's candidates; a group the server refuses is
// split and asked again in halves, so that an id the server cannot search leaves only itself unknown.
//
// Contract: blocks the caller on the session, each exchange within `limit`. A failure (the connection cut,
// no answer in time, a NO or BAD to the search or the fetch) says nothing of whether the server holds the
// message: the caller keeps what waits on it and looks again later. An empty answer is the server's own
// word that the mailbox holds no such message.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_session.hpp"

namespace zx::mail {

// The Message-ID field of a message's header (or of the header lines a FETCH gave), unfolded and
// trimmed; none when the header has none or it is empty.
std::optional<std::string> header_message_id(std::string_view raw_header);

// One UID SEARCH for the messages whose Message-ID field holds any of `sought` (each in the form of
// message_id_form.hpp): a HEADER key each, OR'ed two by two as IMAP's OR takes, in a balanced tree so
// that a long group nests only a few levels deep.
std::expected<ImapCommand, std::string> message_id_search(std::span<const std::string> sought);

// What the server said of each Message-ID sought, keyed by the id as given.
struct MessageIdHits {
  // The UIDs of the messages with that very Message-ID, in the server's order: several are several, none
  // is taken. A Message-ID that cannot be sent in a search (empty, too long, a control character, a byte
  // beyond ASCII) has none: such a message cannot be found this way at all.
  std::map<std::string, std::vector<std::uint32_t>> uids;
  // Those whose look-up failed, each with the failure: their messages' place is not known.
  std::map<std::string, ImapFault> not_known;
  // The ids of the exchange the session was lost on (no answer in time, the connection cut; not the
  // program's own stop): nothing was asked after it. Empty when the session stayed usable.
  std::vector<std::string> lost_on;
};

// Every id of `message_ids` lands in `uids` or in `not_known`.
MessageIdHits look_up_message_ids(ImapSession& session, std::span<const std::string> message_ids,
                                  milliseconds limit);

// The same, all or nothing: the first failure when any id's look-up failed.
std::expected<std::map<std::string, std::vector<std::uint32_t>>, ImapFault> uids_with_message_ids(
    ImapSession& session, std::span<const std::string> message_ids, milliseconds limit);

// The UIDs of the selected mailbox's messages whose Message-ID is `message_id`, in the server's order.
std::expected<std::vector<std::uint32_t>, ImapFault> uids_with_message_id(ImapSession& session,
                                                                          std::string_view message_id,
                                                                          milliseconds limit);

}  // namespace zx::mail
