#pragma once
// Filing the copy of a sent message in the account's sent folder on its IMAP server, and how a filing
// that did not leave the copy there ended: the sender and the replay of waiting changes decide by that
// kind, never by the words of the reason, whether the copy waits for the account's next sign-in.
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail/imap/imap_connection.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/records/login_credential.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// What filing the sent copy on the account's server needs.
struct SentCopyRequest {
  const MailDb& db;  // the item's, which keeps the account's folders
  const AccountDto& account;
  const LoginCredential& credential;
  std::string_view mailbox;      // the sent folder's remote name, or "Sent"
  std::string_view raw_message;  // the bytes that were sent
  std::stop_token stop;
  // An earlier APPEND of this copy may have reached the server without its answer reaching us (the
  // connection cut, no answer in time, the program ended): the sent folder is searched for the message's
  // Message-ID first, and the copy appended only when the server says it holds none (the folder holds
  // no message of that very id, or the server has no such folder); never while that is not known.
  bool look_first = false;
};

// How a filing that left no copy known to be on the server ended.
enum class SentCopyFault {
  // The server answered the APPEND (or the making of the sent folder it asked for) with a NO or BAD that
  // is its final word, or the command could not be written: asked again, it would refuse again.
  Refused,
  // The server refused it with a code that says try again later (RFC 5530's UNAVAILABLE, INUSE,
  // SERVERBUG; LIMIT too, but for an APPEND, where it is this message's own limit, refused for good):
  // it holds no copy, and a later try may file it.
  RefusedForNow,
  // No session to ask it on (out of reach, a sign-in refused, unusable settings, the program's end
  // during the sign-in): it holds no copy.
  NotAsked,
  // A command went out and its answer never came (the connection cut, the time limit, the program's
  // end): the server may hold the copy.
  Unanswered,
  // An earlier APPEND may have filed it, and the look-up could not tell whether the sent folder holds
  // it: cut or unanswered, refused with a code that says try again (RFC 5530's UNAVAILABLE...), or the
  // folder refused to EXAMINE while the server has it. Appended now, it might be there twice.
  NotLookedUp,
};

// Why a copy was not filed when the program ended before it was, by a stop or without a word (killed,
// the power gone; told at the next start): it waits for the next sign-in. Follows "... sur le serveur : ".
inline constexpr std::string_view kEndedBeforeFiledText =
    "le programme s'est arrete avant le classement de la copie ; elle sera classee a la prochaine connexion";

struct SentCopyFailure {
  SentCopyFault kind = SentCopyFault::NotAsked;
  std::string why;  // French, for the item and the account; without control characters
  // The response code of the server's refusal that decided `kind` ("SERVERBUG"), empty without one: what
  // it says of the copy, read by code and never by the words.
  std::string code = {};

  bool operator==(const SentCopyFailure&) const = default;
};

// Whether the server refused the copy for a reason of its own, which another try would meet again.
inline bool copy_refused_by_server(const SentCopyFailure& failure) {
  return failure.kind == SentCopyFault::Refused;
}

// Files the copy (IMAP APPEND with \Seen); answers why the server holds none when it does not.
using SentCopier = std::function<std::expected<void, SentCopyFailure>(const SentCopyRequest&)>;

// Filing the copy of a sent message in the account's sent folder on its IMAP server: a fresh
// connection, with `look_first` a search of the sent folder for the message's Message-ID (EXAMINE, UID
// SEARCH, then a FETCH of the hits' Message-IDs, compared byte for byte), APPEND of the very bytes
// that were sent, marked read ("(\Seen)"), `then` on the same session once the server holds the copy
// (appended now, or found there), then LOGOUT. A server that lacks the sent folder says so in its refusal
// of the APPEND (RFC 3501's TRYCREATE, RFC 5530's NONEXISTENT), or refuses it without a code while its
// LIST does not name the folder: the folder is made there, in the server's personal namespace when the
// account has none stored, and the copy appended to it once more, also when the CREATE answers that the
// folder exists (ALREADYEXISTS: another client made it meanwhile); any other refusal makes no folder.
// With `look_first`, a folder so found that is not the one looked in is looked in too before anything
// is appended to it. An EXAMINE refused means "not there" only for a folder the server lacks (its
// refusal's NONEXISTENT or TRYCREATE, or a LIST that does not name it). A message without a Message-ID
// cannot be looked for and is appended.
//
// Contract: blocks the sender's thread: the connection's own limits, 30 s for each APPEND, EXAMINE,
// LIST, UID SEARCH and UID FETCH, those of CREATE and SUBSCRIBE, 5 s for the LOGOUT; the request's stop
// token abandons the connection, and a filing it ends is told by kEndedBeforeFiledText. Answers why the
// server holds no copy when it does not: each refusal after its command and folder, the APPEND's and,
// when the folder could not be made, the CREATE's after it ("APPEND Sent : ... ; CREATE Sent : ..."); a
// refusal that says try again leaves the copy waiting (RefusedForNow), not refused; an APPEND refused
// with LIMIT (the message too large for the server) is refused for good. The send's outcome stays what
// it was either way.

// What follows a filed copy on its session (the running program: a pass of the local sent folder).
using AfterSentCopy = std::function<void(ImapSession& session, const AccountDto& account)>;

// The copier of the outbox sender; `options` carry the tests' CA file and limits.
SentCopier imap_sent_copier(ImapConnectOptions options = {}, AfterSentCopy then = {});

}  // namespace zx::mail
