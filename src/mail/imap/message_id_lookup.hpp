#pragma once
// Finding messages of the selected mailbox again by their Message-ID, when their UIDs cannot be trusted
// (the folder made anew, a move or an APPEND whose answer never came). IMAP's HEADER search ignores case
// and matches any part of the field, so its hits are only candidates: each one's Message-ID is fetched
// and taken only when it is the one sought, byte for byte (both unfolded, in the form of
// message_id_form.hpp). Several ids are sought in few exchanges: one UID SEARCH for a group of them (their
// HEADER keys OR'ed), then one UID FETCH of all the group's candidates; a group the server refuses is
// split and asked again in halves, so that an id the server cannot search leaves only itself unknown (a
// refusal that says try again is split only while a half is answered: a server refusing every search for a
// moment costs a few searches a group, and the group's ids are all not known).
// An id in ASCII goes quoted in a plain search; one with UTF-8 bytes, which a quoted string may not hold,
// goes as a literal in a search of its own groups with CHARSET UTF-8 (RFC 3501 6.4.4).
//
// Contract: blocks the caller on the session, each exchange within `limit`. A failure (the connection cut,
// no answer in time, a NO or BAD to the search or the fetch, but for NO [BADCHARSET]) says nothing of
// whether the server holds the message: the caller keeps what waits on it and looks again later. An empty
// answer is the server's own word that the mailbox holds no such message, except for an id that cannot be
// sought at all (`cannot_be_sought`).
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/imap/message_id_search.hpp"

namespace zx::mail {

// The Message-ID field of a message's header (or of the header lines a FETCH gave), unfolded and
// trimmed; none when the header has none or it is empty.
std::optional<std::string> header_message_id(std::string_view raw_header);

// What the server said of each Message-ID sought, keyed by the id as given.
struct MessageIdHits {
  // The UIDs of the messages with that very Message-ID, in the server's order: several are several, none
  // is taken. An id that cannot be sought (below) has none here too.
  std::map<std::string, std::vector<std::uint32_t>> uids;
  // Those whose look-up failed, each with the failure: their messages' place is not known.
  std::map<std::string, ImapFault> not_known;
  // The ids of the exchange the session was lost on (no answer in time, the connection cut; not the
  // program's own stop): nothing was asked after it. Empty when the session stayed usable.
  std::vector<std::string> lost_on;
  // Of the ids in `uids`, those no search can find, each with why: one that cannot be sent (see
  // message_id_sending), one in UTF-8 on a server that does not search in UTF-8 (NO [BADCHARSET]), or
  // one in UTF-8 that a search found nowhere while all its characters could have come from Latin-1
  // bytes (the message parser reads such a header as Latin-1, and the server holds the bytes, which no
  // UTF-8 search matches). Their empty list is not the server's word that no message holds them: the
  // message may well be there, and nothing tells where.
  std::map<std::string, std::string> cannot_be_sought;
};

// Every id of `message_ids` lands in `uids` or in `not_known`.
MessageIdHits look_up_message_ids(ImapSession& session, std::span<const std::string> message_ids,
                                  milliseconds limit);

// The same, told a group at a time: `on_group` is called after each group's exchanges with what they
// taught, so that the caller can keep it before the next group is asked and a session that ends
// part-way leaves the groups answered answered. Each id of `message_ids` is in exactly one call, keyed as
// given: those that cannot be sought in a first call before anything is asked, and, once the session is
// lost, the groups left each with that failure, asked nothing. The answer is every call's together.
// Hits are not filtered by UID: a caller that takes only the messages a command of its own filed keeps
// those at or above the target's UIDNEXT of before that command, its own for each message. `go_on`, when
// given, is asked before each group after the first: false leaves that group and those after it unasked,
// their ids in no call and nowhere in the answer, for a caller that lets other work go first.
MessageIdHits look_up_message_ids(ImapSession& session, std::span<const std::string> message_ids,
                                  milliseconds limit,
                                  const std::function<void(const MessageIdHits& of_this_group)>& on_group,
                                  const std::function<bool()>& go_on = {});

// The same, all or nothing: the first failure when any id's look-up failed. An id that cannot be sought
// has no UID.
std::expected<std::map<std::string, std::vector<std::uint32_t>>, ImapFault> uids_with_message_ids(
    ImapSession& session, std::span<const std::string> message_ids, milliseconds limit);

// The UIDs of the selected mailbox's messages whose Message-ID is `message_id`, in the server's order.
std::expected<std::vector<std::uint32_t>, ImapFault> uids_with_message_id(ImapSession& session,
                                                                          std::string_view message_id,
                                                                          milliseconds limit);

}  // namespace zx::mail
