#pragma once
// One FETCH response of a synchronisation turned into the record the store keeps. Every message that
// arrived is kept: one the parser cannot read, or one too large to hold, becomes a minimal record
// (the headers that could be read, a note as its text, the raw bytes in the blob store when they fit)
// rather than being passed over for good.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/content/message_parser.hpp"
#include "mail/content/parsed_message.hpp"
#include "mail/imap/imap_dates.hpp"
#include "mail/imap/imap_response.hpp"

namespace zx::mail {

// Bodies are fetched whole up to the blob store's bound, plus one byte to tell a message that
// reaches it from one that does not: nothing larger is ever held in memory.
inline constexpr std::size_t kFetchedBodyCap = kMaxBlobBytes + 1;

inline constexpr std::string_view kUnreadableMessageNote =
    "Ce message n'a pas pu etre lu. Il est conserve tel que recu par le serveur.";
inline constexpr std::string_view kOversizedMessageNote =
    "Ce message depasse 15 Mo : seuls ses en-tetes ont ete recuperes.";

// Flags, arrival time and server position of a response that carries a UID.
FetchedMessageMeta fetched_meta(const ImapFetch& fetch, std::string_view account_id,
                                std::string_view folder_id, std::uint32_t uid_validity, std::int64_t now);

// The record of a response that carries a body.
ParsedMessage message_from_fetch(const ImapFetch& fetch, const FetchedMessageMeta& meta,
                                 const std::filesystem::path& blobs_dir);

// The minimal record of a message the server would not hand over whole, pass after pass: what the
// response carried (perhaps nothing but the UID), with the note that it is kept as received. Its
// `body_fetched` is false: later passes ask for it again and replace it when it comes whole.
ParsedMessage message_kept_as_received(const ImapFetch& fetch, const FetchedMessageMeta& meta,
                                       const std::filesystem::path& blobs_dir);

// Raw bytes parsed at once by `messages_from_fetches`: a parse holds about three times its message
// (the bytes, the parser's view of them, the decoded parts), so this keeps a few large messages in
// flight without letting a batch of them pass the pass's memory bound.
inline constexpr std::size_t kParseByteBudget = 16 << 20;

struct FetchToParse {
  ImapFetch fetch;  // carries a body; released as soon as its message is parsed
  FetchedMessageMeta meta;
};

// The records of several responses, as `message_from_fetch` makes them, in their order. Parsed on a
// few worker threads while the bodies being parsed stay under `byte_budget` together (one message
// is parsed at a time when larger).
std::vector<ParsedMessage> messages_from_fetches(std::vector<FetchToParse> fetches,
                                                 const std::filesystem::path& blobs_dir,
                                                 std::size_t byte_budget = kParseByteBudget);

}  // namespace zx::mail
