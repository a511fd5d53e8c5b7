#include "mail/outbox/sent_copier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <variant>

#include "core/net/connection_security.hpp"
#include "core/text.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/message_id_lookup.hpp"
#include "mail/imap/passing_refusal.hpp"
#include "mail/imap/special_folders_on_server.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kSeenFlags = "(\\Seen)";

using Filed = std::expected<void, SentCopyFailure>;

// A fault's kind: the server's own NO or BAD, or a command that could not be written, is met again by
// another try, unless the refusal says try again later; any other fault ended the command before its
// answer came.
SentCopyFault kind_of(const ImapFault& fault) {
  if (!outcome_unknown(fault)) return SentCopyFault::Refused;
  return fault.refusal ? SentCopyFault::RefusedForNow : SentCopyFault::Unanswered;
}

// The same for an APPEND, whose LIMIT is the message's own (RFC 5530): refused for good.
SentCopyFault kind_of_append(const ImapFault& fault) {
  if (answer_of_append(fault) == ImapAnswer::Refused) return SentCopyFault::Refused;
  return kind_of(fault);
}

std::string code_of(const ImapFault& fault) {
  return fault.refusal && fault.refusal->code ? fault.refusal->code->name : std::string();
}

// The fault's text with the server's words whole where it cuts them: the item keeps them for the user,
// who reads them when the outbox row is opened, however long the server's sentence.
std::string with_whole_words(const ImapFault& fault) {
  if (!fault.refusal) return fault.text;
  const std::string cut = status_detail(*fault.refusal);
  if (!fault.text.ends_with(cut)) return fault.text;
  return fault.text.substr(0, fault.text.size() - cut.size()) + whole_status_detail(*fault.refusal);
}

// Why the copy is not filed, in the server's words after the command and folder it refused.
std::string refusal(std::string_view command, std::string_view mailbox, const ImapFault& fault) {
  return fmt::format("{} {} : {}", command, mailbox, with_whole_words(fault));
}

// The failure of an APPEND.
SentCopyFailure failure_of(std::string_view command, std::string_view mailbox, const ImapFault& fault) {
  return {kind_of_append(fault), refusal(command, mailbox, fault), code_of(fault)};
}

std::expected<void, ImapFault> append_to(ImapSession& session, std::string_view mailbox,
                                         std::string_view raw_message) {
  auto appended = session.append(mailbox, kSeenFlags, raw_message, kImapCommandLimit);
  if (!appended) return std::unexpected(std::move(appended.error()));
  return {};
}

// What a look in a sent folder learnt of the copy: there, not there, or the folder itself missing on
// the server (an APPEND then makes it, so nothing can be there).
enum class Presence { Held, Absent, FolderMissing };

using Looked = std::expected<Presence, SentCopyFailure>;

SentCopyFailure not_looked_up(std::string_view command, std::string_view mailbox, const ImapFault& fault) {
  return {SentCopyFault::NotLookedUp, refusal(command, mailbox, fault), code_of(fault)};
}

// RFC 5530's NONEXISTENT, or RFC 3501's TRYCREATE which some servers give to a SELECT too.
bool says_folder_missing(const ImapFault& fault) {
  if (!fault.refusal || !fault.refusal->code) return false;
  const std::string& code = fault.refusal->code->name;
  return code == "NONEXISTENT" || code == "TRYCREATE";
}

// Whether LIST names `mailbox` itself: a name holding a wildcard may list others beside it.
std::expected<bool, ImapFault> listed(ImapSession& session, std::string_view mailbox) {
  auto list = ImapCommandWriter("LIST").quoted("").quoted(mailbox).finish();
  if (!list) return std::unexpected(ImapFault::validate(list.error()));
  auto outcome = session.run(*list, kImapCommandLimit);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  for (const ImapResponse& response : outcome->untagged) {
    const auto* entry = std::get_if<ImapListEntry>(&response);
    if (entry == nullptr || entry->lsub || entry->name != mailbox) continue;
    const bool phantom = std::ranges::any_of(entry->attributes, [](const std::string& flag) {
      return core::ascii_iequals(flag, "\\NonExistent");
    });
    if (!phantom) return true;
  }
  return false;
}

// EXAMINE refused: only a folder the server does not have is known not to hold the copy. A refusal
// that says try again, or any refusal of a folder the server lists, leaves it unknown.
Looked after_examine_refused(ImapSession& session, std::string_view mailbox, const ImapFault& fault) {
  if (!fault.refusal || outcome_unknown(fault))
    return std::unexpected(not_looked_up("EXAMINE", mailbox, fault));
  if (says_folder_missing(fault)) return Presence::FolderMissing;
  auto there = listed(session, mailbox);
  if (!there) return std::unexpected(not_looked_up("LIST", mailbox, there.error()));
  if (*there) return std::unexpected(not_looked_up("EXAMINE", mailbox, fault));
  return Presence::FolderMissing;
}

// Whether `mailbox` holds the message whose Message-ID is `message_id`, byte for byte: the server's
// HEADER search ignores case and matches part of the field, so a message whose id differs only in
// case is not the copy. A name that cannot be sent names no folder the server could have filed it in.
Looked look_in(ImapSession& session, std::string_view mailbox, std::string_view message_id) {
  auto examine = ImapCommandWriter("EXAMINE").quoted(mailbox).finish();
  if (!examine) return Presence::FolderMissing;
  if (auto examined = session.run(*examine, kImapCommandLimit); !examined)
    return after_examine_refused(session, mailbox, examined.error());
  auto found = uids_with_message_id(session, message_id, kImapCommandLimit);
  if (!found) return std::unexpected(not_looked_up("UID SEARCH", mailbox, found.error()));
  return found->empty() ? Presence::Absent : Presence::Held;
}

// Whether the APPEND's refusal says the folder is missing: its code says so, or, for a refusal without
// a code (a server that gives no TRYCREATE, or refuses a name outside its namespaces), a LIST that does
// not name the folder. A refusal with another code (a full quota, try again later) is about the copy.
std::expected<bool, ImapFault> folder_missing_after(ImapSession& session, std::string_view mailbox,
                                                    const ImapFault& refused) {
  if (says_folder_missing(refused)) return true;
  if (!refused.refusal || refused.refusal->code) return false;
  auto there = listed(session, mailbox);
  if (!there) return std::unexpected(std::move(there.error()));
  return !*there;
}

// RFC 5530's ALREADYEXISTS: another client made the folder between the APPEND's refusal and the CREATE.
bool says_folder_there(const ImapFault& fault) {
  return fault.refusal && fault.refusal->code && fault.refusal->code->name == "ALREADYEXISTS";
}

// The copy filed in `sent_name`, the account's sent folder as the APPEND's refusal led to it, which
// the server may lack: made there, then appended once more. A CREATE refused with ALREADYEXISTS says
// the folder is there now, and the copy is appended to it all the same. When the making fails for any
// other cause, the reason gives both answers, so that neither cause is hidden: the APPEND's, then the
// CREATE's, whose words (no right to make it, a name that clashes, the folder there after all in words
// of the server's own) are the ones to read; servers word "it is there" without the code in too many
// ways to be told apart. Made or there, the reason is the second APPEND's answer. Whether it waits is
// the last exchange's kind.
Filed make_and_append(ImapSession& session, const SentCopyRequest& request, std::string_view sent_name,
                      const SentCopyFailure& first) {
  if (auto made = made_on_server(session, sent_name); !made && !says_folder_there(made.error())) {
    return std::unexpected(SentCopyFailure{kind_of(made.error()),
                                           first.why + " ; " + refusal("CREATE", sent_name, made.error()),
                                           code_of(made.error())});
  }
  if (auto again = append_to(session, sent_name, request.raw_message); !again)
    return std::unexpected(failure_of("APPEND", sent_name, again.error()));
  return {};
}

// An earlier APPEND of this copy may have filed it in the folder the account names now, when that is
// another than the one it was looked for in (the stored sent folder renamed on the server, its role
// found on another): it is looked for there first, and appended there only when that folder lacks it.
Filed file_in_other_sent(ImapSession& session, const SentCopyRequest& request, std::string_view sent_name,
                         std::string_view message_id, const SentCopyFailure& first) {
  auto presence = look_in(session, sent_name, message_id);
  if (!presence) return std::unexpected(std::move(presence.error()));
  if (*presence == Presence::Held) return {};
  if (*presence == Presence::FolderMissing) return make_and_append(session, request, sent_name, first);
  if (auto appended = append_to(session, sent_name, request.raw_message); !appended)
    return std::unexpected(failure_of("APPEND", sent_name, appended.error()));
  return {};
}

// Refused because the server lacks the sent folder: the folder the account has stored is made under its
// own name; none stored, one is stored where the server keeps the user's folders, so that the copy is
// also listed in "Envoyes". `looked_for` is the Message-ID the copy was looked for by, if it was. A
// refusal for any other cause (a full quota, a moment's unavailability) makes no folder: the server has
// it, and a CREATE would only be refused in turn. A LIST that could not answer leaves the copy waiting.
Filed append_or_make_sent(ImapSession& session, const SentCopyRequest& request,
                          const std::optional<std::string>& looked_for) {
  auto appended = append_to(session, request.mailbox, request.raw_message);
  if (appended) return {};
  SentCopyFailure first = failure_of("APPEND", request.mailbox, appended.error());
  auto missing = folder_missing_after(session, request.mailbox, appended.error());
  if (!missing && outcome_unknown(missing.error())) first.kind = kind_of(missing.error());
  if (!missing || !*missing) return std::unexpected(std::move(first));
  auto sent = special_folder(session, request.db, request.account.id, "sent");
  if (!sent) {
    if (!session.usable()) first.kind = SentCopyFault::Unanswered;
    return std::unexpected(std::move(first));
  }
  if (looked_for && sent->remote_name != request.mailbox)
    return file_in_other_sent(session, request, sent->remote_name, *looked_for, first);
  return make_and_append(session, request, sent->remote_name, first);
}

// With `look_first`, a copy found in the sent folder is filed already; one whose presence the look-up
// could not learn waits, as unknown as before, since appending it might file it twice.
Filed file_on(ImapSession& session, const SentCopyRequest& request) {
  std::optional<std::string> looked_for;
  if (request.look_first) looked_for = header_message_id(request.raw_message);
  if (looked_for) {
    auto presence = look_in(session, request.mailbox, *looked_for);
    if (!presence) return std::unexpected(std::move(presence.error()));
    if (*presence == Presence::Held) return {};
  }
  return append_or_make_sent(session, request, looked_for);
}

Filed append_copy(const SentCopyRequest& request, ImapConnectOptions options, const AfterSentCopy& then) {
  const auto security = core::parse_security_setting(request.account.imap_security);
  if (!security) return std::unexpected(SentCopyFailure{SentCopyFault::NotAsked, "Securite IMAP invalide"});
  options.stop = request.stop;
  auto session = imap_connect(request.account.imap_host, request.account.imap_port, *security,
                              request.credential, options);
  if (!session)
    return std::unexpected(SentCopyFailure{SentCopyFault::NotAsked, std::move(session.error().message)});
  // A refused or timed-out APPEND drops the connection without LOGOUT.
  if (auto filed = file_on(*session, request); !filed) return filed;
  if (then && !request.stop.stop_requested()) then(*session, request.account);
  imap_logout(std::move(*session));
  return {};
}

// The reason is kept on the item and drawn in the outbox and the footer. What of the server it carries
// (its refusal, a folder's name as its list gave it, why the connection failed) goes there without a
// control character: each is made "?", as a byte that is not UTF-8 is.
std::string without_control_characters(std::string_view reason) {
  std::string out;
  for (std::size_t at = 0; at < reason.size();) {
    const std::size_t start = at;
    const char32_t cp = core::next_code_point(reason, at);
    const bool malformed = cp == 0xfffd && at - start == 1;
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || malformed)
      out += '?';
    else
      out.append(reason.substr(start, at - start));
  }
  return out;
}

// The program's end cut the filing short, wherever it was: a stopped sign-in has no words of its own,
// and "interrompu" after a command says less than what comes next. A refusal the server gave before
// is its final word and stays.
std::string why_not_filed(const SentCopyRequest& request, const SentCopyFailure& failure) {
  if (request.stop.stop_requested() && failure.kind != SentCopyFault::Refused)
    return std::string(kEndedBeforeFiledText);
  return without_control_characters(failure.why);
}

}  // namespace

SentCopier imap_sent_copier(ImapConnectOptions options, AfterSentCopy then) {
  return [options = std::move(options), then = std::move(then)](const SentCopyRequest& request) -> Filed {
    auto copied = append_copy(request, options, then);
    if (!copied) copied.error().why = why_not_filed(request, copied.error());
    return copied;
  };
}

}  // namespace zx::mail
