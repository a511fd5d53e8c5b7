#pragma once
// The UID SEARCH that looks for messages by their Message-ID, and how an id can be put in one. A quoted
// string may hold only ASCII text (RFC 3501's TEXT-CHAR): an id with UTF-8 bytes goes as a literal after
// CHARSET UTF-8 (RFC 3501 6.4.4), and one that is neither, or that no header line could hold, cannot be
// sent at all.
//
// Pure functions; no I/O.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mail/imap/imap_command.hpp"

namespace zx::mail {

// How a group's ids go in its search: quoted (ASCII only), or as literals after CHARSET UTF-8, each
// waiting for the server's continuation or, where it offers LITERAL+ or LITERAL-, sent straight on.
enum class MessageIdKeys { Quoted, Utf8Literals, Utf8LiteralsPlus };

bool sent_as_literal(MessageIdKeys keys);

// How an id (in the form of message_id_form.hpp) can be sent: quoted, as a UTF-8 literal (Utf8Literals,
// whichever kind the server takes), or not at all, with why ("Message-ID vide", "Message-ID trop long",
// "Message-ID avec un caractere de controle", "Message-ID dont les octets ne sont ni ASCII ni UTF-8").
struct MessageIdSending {
  MessageIdKeys keys = MessageIdKeys::Quoted;
  std::optional<std::string> refused;
};
MessageIdSending message_id_sending(std::string_view message_id);

// One UID SEARCH for the messages whose Message-ID field holds any of `sought` (each in the form of
// message_id_form.hpp): a HEADER key each, OR'ed two by two as IMAP's OR takes, in a balanced tree so
// that a long group nests only a few levels deep.
std::expected<ImapCommand, std::string> message_id_search(std::span<const std::string> sought,
                                                          MessageIdKeys keys = MessageIdKeys::Quoted);

}  // namespace zx::mail
