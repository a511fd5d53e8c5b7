#include "mail/outbox/sent_copier.hpp"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "core/net/connection_security.hpp"
#include "core/text.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/message_id_lookup.hpp"
#include "mail/imap/special_folders_on_server.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kSeenFlags = "(\\Seen)";

using Filed = std::expected<void, SentCopyFailure>;

// A fault's kind: the server's own NO or BAD, or a command that could not be written, is met again by
// another try; any other fault ended the command before its answer came.
SentCopyFault kind_of(const ImapFault& fault) {
  const bool refused = fault.refusal || fault.kind == ImapFault::Kind::Validate;
  return refused ? SentCopyFault::Refused : SentCopyFault::Unanswered;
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

SentCopyFailure failure_of(std::string_view command, std::string_view mailbox, const ImapFault& fault) {
  return {kind_of(fault), refusal(command, mailbox, fault)};
}

std::expected<void, ImapFault> append_to(ImapSession& session, std::string_view mailbox,
                                         std::string_view raw_message) {
  auto appended = session.append(mailbox, kSeenFlags, raw_message, kImapCommandLimit);
  if (!appended) return std::unexpected(std::move(appended.error()));
  return {};
}

// Whether the sent folder holds a message with that Message-ID. A folder the server lacks or will not
// show holds none; a server that refuses the search cannot say, and the copy is filed.
std::expected<bool, ImapFault> sent_folder_holds(ImapSession& session, std::string_view mailbox,
                                                 std::string_view message_id) {
  auto examine = ImapCommandWriter("EXAMINE").quoted(mailbox).finish();
  if (!examine) return false;
  if (auto examined = session.run(*examine, kImapCommandLimit); !examined) {
    if (examined.error().refusal) return false;
    return std::unexpected(std::move(examined.error()));
  }
  auto search = ImapCommandWriter("UID SEARCH").raw("HEADER Message-ID").quoted(message_id).finish();
  if (!search) return false;
  auto found = session.run(*search, kImapCommandLimit);
  if (!found) {
    if (found.error().refusal) return false;
    return std::unexpected(std::move(found.error()));
  }
  for (const ImapResponse& response : found->untagged) {
    const auto* uids = std::get_if<ImapSearch>(&response);
    if (uids && !uids->numbers.empty()) return true;
  }
  return false;
}

// Refused while the server lacks the sent folder: made there, then appended once more. The folder the
// account has stored is made under its own name; none stored, one is stored where the server keeps the
// user's folders, so that the copy is also listed in "Envoyes". When the making fails too, the reason
// gives both answers, so that neither cause is hidden: a CREATE refused because the folder is there
// leaves the APPEND's refusal (a full quota, say) as the cause, one refused or cut for another cause is
// the folder's own. Servers word "it is there" in too many ways to be told apart, and even
// [ALREADYEXISTS] may answer a name the APPEND found missing, where the CREATE's words are the ones to
// read. Made, the reason is the second APPEND's answer. Whether it waits is the last exchange's kind.
Filed append_or_make_sent(ImapSession& session, const SentCopyRequest& request) {
  auto appended = append_to(session, request.mailbox, request.raw_message);
  if (appended) return {};
  SentCopyFailure first = failure_of("APPEND", request.mailbox, appended.error());
  if (first.kind != SentCopyFault::Refused) return std::unexpected(std::move(first));
  auto sent = special_folder(session, request.db, request.account.id, "sent");
  if (!sent) {
    if (!session.usable()) first.kind = SentCopyFault::Unanswered;
    return std::unexpected(std::move(first));
  }
  if (auto made = made_on_server(session, sent->remote_name); !made) {
    return std::unexpected(SentCopyFailure{
        kind_of(made.error()), first.why + " ; " + refusal("CREATE", sent->remote_name, made.error())});
  }
  if (auto again = append_to(session, sent->remote_name, request.raw_message); !again)
    return std::unexpected(failure_of("APPEND", sent->remote_name, again.error()));
  return {};
}

// With `look_first`, a copy found in the sent folder is filed already; a look-up cut off leaves it as
// unknown as before.
Filed file_on(ImapSession& session, const SentCopyRequest& request) {
  if (request.look_first) {
    if (const auto message_id = header_message_id(request.raw_message)) {
      auto held = sent_folder_holds(session, request.mailbox, *message_id);
      if (!held) return std::unexpected(failure_of("UID SEARCH", request.mailbox, held.error()));
      if (*held) return {};
    }
  }
  return append_or_make_sent(session, request);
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

}  // namespace

SentCopier imap_sent_copier(ImapConnectOptions options, AfterSentCopy then) {
  return [options = std::move(options), then = std::move(then)](const SentCopyRequest& request) -> Filed {
    auto copied = append_copy(request, options, then);
    if (!copied) copied.error().why = without_control_characters(copied.error().why);
    return copied;
  };
}

}  // namespace zx::mail
