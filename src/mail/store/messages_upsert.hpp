#pragma once
// Storing a message that comes from outside (synchronisation, the sender's copy, the demo seed).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mail/content/parsed_message.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Inserts the message, or refreshes the row at the same server position (folder, UIDVALIDITY, UID)
// with what the server can say anew while keeping what only the store knows (thread, pin, remote
// image permission, hand-off state, arrival and send times). A folder row holding the same
// Message-ID under a placeholder UID (a local move not yet seen by the server) is the same message:
// it takes the server position instead of a second row being made. A message without a Message-ID is
// matched so to a placeholder without one of the same size, date (the Date header) and subject. A non-empty
// attachment list replaces the stored attachment rows; an empty one keeps them.
//
// One transaction under the connection lock: on failure nothing is written. Answers the row's id.
StoreResult<std::string> upsert_synced_message(const MailDb& db, const ParsedMessage& message);

// The messages of one fetch batch in one transaction under the connection lock: every one of them is
// stored, or none when one fails. One commit (and one full-text segment) for the batch instead of one
// per message. Answers the rows' ids in the order of `messages`.
StoreResult<std::vector<std::string>> upsert_synced_messages(const MailDb& db,
                                                             std::span<const ParsedMessage> messages);

// A message stored as received because its server would not hand it over whole (`body_fetched` false at
// a server UID), with the flags the user may have changed since.
struct KeptAsReceived {
  std::string id;
  std::uint32_t imap_uid = 0;
  bool is_unread = true;
  bool is_starred = false;
  bool is_answered = false;
};

// Up to `limit` of the folder's messages kept as received at that UIDVALIDITY, a different choice at
// each call when there are more, so that every one is asked for again in turn.
StoreResult<std::vector<KeptAsReceived>> messages_kept_as_received(const MailDb& db,
                                                                   std::string_view folder_id,
                                                                   std::uint32_t uid_validity,
                                                                   std::size_t limit);

// The same inside a transaction the caller holds (e.g. many messages loaded at once); a failure leaves
// the caller to roll back.
StoreResult<std::string> upsert_synced_message_locked(core::Connection& connection,
                                                      const ParsedMessage& message);

}  // namespace zx::mail
