#pragma once
// Filing the copy of a sent message in the account's sent folder on its IMAP server: a fresh
// connection, APPEND of the very bytes that were sent, marked read ("(\Seen)"), then LOGOUT.
//
// Contract: blocks the sender's thread: the connection's own limits, 30 s for the APPEND, 5 s for
// the LOGOUT; the request's stop token abandons the connection. Answers whether the server holds
// the copy; a failure is never reported otherwise (the message was sent either way).
#include "mail/imap/imap_limits.hpp"
#include "mail/outbox/outbox_sender.hpp"

namespace zx::mail {

// The copier of the outbox sender; `options` carry the tests' CA file and limits.
SentCopier imap_sent_copier(ImapConnectOptions options = {});

}  // namespace zx::mail
