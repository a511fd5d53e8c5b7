#include "mail/imap/server_changes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/net/connection_security.hpp"
#include "core/text.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/passing_refusal.hpp"

namespace zx::mail {
namespace {

constexpr milliseconds kStepLimit = kImapCommandLimit;

// An issued UID STORE or UID EXPUNGE read to its completion, its outcome read like any answer.
std::expected<void, ChangeNotMade> answered(ImapSession& session,
                                            std::expected<ImapPending, ImapFault> pending,
                                            std::string_view verb, ChangeStep step) {
  if (!pending) {
    const bool unknown = outcome_unknown(pending.error());
    if (pending.error().timed_out())
      return std::unexpected(
          ChangeNotMade{fmt::format("Delai depasse lors de {} IMAP.", verb), unknown, step});
    return std::unexpected(
        ChangeNotMade{fmt::format("Erreur IMAP {} : {}", verb, pending.error().text), unknown, step});
  }
  auto outcome = session.finish(std::move(*pending));
  if (!outcome)
    return std::unexpected(
        ChangeNotMade{fmt::format("Erreur flux IMAP {} : {}", verb, outcome.error().text), true, step});
  // A refused command changed nothing; reporting success would leave the server apart from the store.
  if (const ImapStatusResponse& completion = outcome->completion; completion.status != ImapStatus::Ok) {
    return std::unexpected(
        ChangeNotMade{fmt::format("Erreur IMAP {} : {}", verb, ImapFault::from_completion(completion).text),
                      answer_of(completion) == ImapAnswer::NotKnown, step});
  }
  return {};
}

std::expected<void, ChangeNotMade> store_chunk(ImapSession& session, const std::string& set,
                                               std::string_view item, ChangeStep step = ChangeStep::Command) {
  return answered(session, session.issue_uid_store(set, item, kStepLimit), "UID STORE", step);
}

std::expected<void, ChangeNotMade> expunge_chunk(ImapSession& session, const std::string& set) {
  return answered(session, session.issue_uid_expunge(set, kStepLimit), "UID EXPUNGE", ChangeStep::Expunge);
}

// Without UIDPLUS nothing is sent, and the set is done: see expunge_or_why.
std::expected<void, ChangeNotMade> expunge_set(ImapSession& session, const std::string& set) {
  if (auto loaded = session.load_capabilities(kStepLimit); !loaded) {
    return std::unexpected(ChangeNotMade{fmt::format("Erreur IMAP UID EXPUNGE : {}", loaded.error().text),
                                         outcome_unknown(loaded.error()), ChangeStep::Expunge});
  }
  if (!session.has_capability("UIDPLUS")) return {};
  return expunge_chunk(session, set);
}

std::size_t uids_in_set(const std::string& set) {
  return static_cast<std::size_t>(std::count(set.begin(), set.end(), ',')) + 1;
}

// What the server said of where the chunk's messages went, added to `moved`.
void note_copied(const std::optional<ImapCopyUid>& code, const std::string& set, CopiedUids& moved) {
  if (!code) return;
  std::vector<CopiedUid> pairs = copied_uid_pairs(*code, uids_in_set(set));
  if (pairs.empty()) return;
  moved.uid_validity = code->uid_validity;
  moved.pairs.insert(moved.pairs.end(), pairs.begin(), pairs.end());
}

// The mailbox a STATUS response names is the one asked: the same name, or INBOX in any case.
bool names_mailbox(const ImapMailboxStatus& status, std::string_view mailbox) {
  const bool inbox = core::ascii_iequals(mailbox, "INBOX");
  return status.mailbox == mailbox || (inbox && core::ascii_iequals(status.mailbox, "INBOX"));
}

std::optional<std::uint32_t> uid_next_in(const ImapOutcome& outcome, std::string_view mailbox) {
  for (const ImapResponse& response : outcome.untagged) {
    const auto* status = std::get_if<ImapMailboxStatus>(&response);
    if (status && status->uid_next && names_mailbox(*status, mailbox)) return *status->uid_next;
  }
  return std::nullopt;
}

enum class Filing { Move, Copy };

// A UID MOVE or UID COPY into `target`, the target's STATUS sent right before it on the same flight, so that
// the mark costs no wait of its own: the server answers the STATUS first, and the mark is heard before the
// command's answer is read. A STATUS refused or without UIDNEXT leaves the mark unheard; the command goes all
// the same.
std::expected<std::optional<ImapCopyUid>, ImapFault> file_marked(ImapSession& session, Filing filing,
                                                                 const std::string& set,
                                                                 std::string_view target,
                                                                 const TargetMarkHeard& on_mark) {
  if (!on_mark)
    return filing == Filing::Move ? session.uid_move(set, target, kStepLimit)
                                  : session.uid_copy(set, target, kStepLimit);
  auto status = session.issue_status(target, "(UIDNEXT)", kStepLimit);
  if (!status) return std::unexpected(std::move(status.error()));
  auto command = filing == Filing::Move ? session.issue_uid_move(set, target, kStepLimit)
                                        : session.issue_uid_copy(set, target, kStepLimit);
  if (!command) return std::unexpected(std::move(command.error()));
  auto statused = session.finish(std::move(*status));
  if (statused && statused->completion.status == ImapStatus::Ok) {
    if (const std::optional<std::uint32_t> uid_next = uid_next_in(*statused, target)) on_mark(*uid_next);
  }
  return session.read_copy_uid(std::move(*command));
}

std::string move_failure_text(const ImapFault& fault) {
  if (fault.timed_out()) return "Delai depasse sur UID MOVE IMAP.";
  return fmt::format("Erreur IMAP UID MOVE : {}", fault.text);
}

std::expected<void, ChangeNotMade> copy_and_remove(ImapSession& session, const std::string& set,
                                                   std::string_view target, CopiedUids& moved,
                                                   const TargetMarkHeard& on_mark) {
  auto copied = file_marked(session, Filing::Copy, set, target, on_mark);
  if (!copied) {
    if (copied.error().timed_out())
      return std::unexpected(ChangeNotMade{"Delai depasse sur UID COPY IMAP.", true, ChangeStep::Copy});
    return std::unexpected(ChangeNotMade{fmt::format("Erreur IMAP UID COPY : {}", copied.error().text),
                                         outcome_unknown(copied.error()), ChangeStep::Copy});
  }
  note_copied(*copied, set, moved);
  // The copy is made. A refusal to mark the source leaves both, for good; an answer lost leaves the move
  // to be looked for in its target, where the copy is found, before it is asked again.
  if (auto marked = store_chunk(session, set, kFlagDeleted, ChangeStep::MarkDeleted); !marked) return marked;
  return expunge_set(session, set);
}

// How a UID MOVE that did not end OK is read: the server does not know the command (a move by copy then
// does what it asked), its word on this move, or nothing known. A BAD is how a server answers a command
// it does not know; a NO from one that does not offer MOVE is read the same way.
enum class MoveRefusal { Unknown, ForGood, NotKnown };

MoveRefusal read_move_refusal(ImapSession& session, const ImapFault& fault) {
  if (outcome_unknown(fault)) return MoveRefusal::NotKnown;
  // An argument this client will not send: a copy of it would be refused alike.
  if (!fault.refusal) return MoveRefusal::ForGood;
  if (fault.refusal->status == ImapStatus::Bad) return MoveRefusal::Unknown;
  // Not knowing whether the server offers MOVE, a copy might leave the message in both folders.
  if (!session.load_capabilities(kStepLimit)) return MoveRefusal::NotKnown;
  return session.has_capability("MOVE") ? MoveRefusal::ForGood : MoveRefusal::Unknown;
}

// One UID set moved: UID MOVE, else the copy fallback; where it went added to `moved`.
std::expected<void, ChangeNotMade> move_set(ImapSession& session, const std::string& set,
                                            std::string_view target, CopiedUids& moved,
                                            const TargetMarkHeard& on_mark) {
  // UID MOVE is tried whatever the capabilities say: a server may know it without offering it.
  auto answer = file_marked(session, Filing::Move, set, target, on_mark);
  if (answer) {
    note_copied(*answer, set, moved);
    return {};
  }
  // A connection lost on the move leaves nothing to fall back on: the copy would only be refused by the
  // closed session, and its text would name a command the server never received.
  switch (read_move_refusal(session, answer.error())) {
    case MoveRefusal::Unknown:
      return copy_and_remove(session, set, target, moved, on_mark);
    case MoveRefusal::ForGood:
      return std::unexpected(ChangeNotMade{move_failure_text(answer.error()), false});
    case MoveRefusal::NotKnown:
      break;
  }
  return std::unexpected(ChangeNotMade{move_failure_text(answer.error()), true});
}

}  // namespace

// A NO here usually means the mailbox exists or is subscribed already: nothing to report.
void create_and_subscribe(ImapSession& session, std::string_view mailbox) {
  (void)session.create(mailbox, kStepLimit);
  (void)session.subscribe(mailbox, kStepLimit);
}

std::string not_on_server_text(std::string_view error) {
  return fmt::format("Modification non appliquee sur le serveur : {}", error);
}

std::string not_made_in_folder_text(std::string_view folder, std::string_view subject,
                                    std::string_view error) {
  if (subject.empty())
    return fmt::format("Modification non appliquee sur le serveur dans « {} » : {}", folder, error);
  return fmt::format("Modification non appliquee sur le serveur dans « {} » (« {} ») : {}", folder, subject,
                     error);
}

std::string folder_made_anew_text(std::string_view folder, std::size_t messages) {
  return not_made_in_folder_text(
      folder, "",
      fmt::format("le dossier a ete recree sur le serveur, {} message{} introuvable{}", messages,
                  messages > 1 ? "s" : "", messages > 1 ? "s" : ""));
}

std::vector<std::string> uid_set_chunks(std::span<const std::uint32_t> uids, std::size_t max_bytes) {
  std::vector<std::string> chunks;
  std::string current;
  for (const std::uint32_t uid : uids) {
    const std::string text = std::to_string(uid);
    if (!current.empty() && current.size() + 1 + text.size() > max_bytes) {
      chunks.push_back(std::move(current));
      current.clear();
    }
    if (!current.empty()) current += ',';
    current += text;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

std::expected<void, ChangeNotMade> store_flags_or_why(ImapSession& session,
                                                      std::span<const std::uint32_t> uids,
                                                      std::string_view item) {
  for (const std::string& set : uid_set_chunks(uids)) {
    if (auto stored = store_chunk(session, set, item); !stored) return stored;
  }
  return {};
}

ServerChange store_flags(ImapSession& session, std::span<const std::uint32_t> uids, std::string_view item) {
  if (auto stored = store_flags_or_why(session, uids, item); !stored)
    return std::unexpected(std::move(stored.error().text));
  return {};
}

ServerChange expunge_uids(ImapSession& session, std::span<const std::uint32_t> uids) {
  for (const std::string& set : uid_set_chunks(uids)) {
    if (auto expunged = expunge_chunk(session, set); !expunged)
      return std::unexpected(std::move(expunged.error().text));
  }
  return {};
}

std::expected<void, ChangeNotMade> expunge_or_why(ImapSession& session, std::span<const std::uint32_t> uids) {
  for (const std::string& set : uid_set_chunks(uids)) {
    if (auto expunged = expunge_set(session, set); !expunged) return expunged;
  }
  return {};
}

MovedInParts move_uids_or_why(ImapSession& session, std::span<const std::uint32_t> uids,
                              std::string_view target, const TargetMarkHeard& on_mark) {
  MovedInParts parts;
  bool first = true;
  for (const std::string& set : uid_set_chunks(uids)) {
    // The set's own answer: a set refused after others were taken must not take their places with it.
    CopiedUids moved;
    // The first set's mark stands for the sets after it, sent later.
    const TargetMarkHeard& mark = std::exchange(first, false) ? on_mark : TargetMarkHeard{};
    if (auto made = move_set(session, set, target, moved, mark); !made) {
      parts.failure = std::move(made.error());
      parts.in_failed_set = uids_in_set(set);
      parts.copied = std::move(moved);
      break;
    }
    if (!moved.pairs.empty()) {
      parts.moved.uid_validity = moved.uid_validity;
      parts.moved.pairs.insert(parts.moved.pairs.end(), moved.pairs.begin(), moved.pairs.end());
    }
    parts.taken += uids_in_set(set);
  }
  return parts;
}

MoveOutcome move_uids(ImapSession& session, std::span<const std::uint32_t> uids, std::string_view target) {
  MovedInParts moved = move_uids_or_why(session, uids, target);
  if (moved.failure) return std::unexpected(std::move(moved.failure->text));
  return std::move(moved.moved);
}

void expunge_if_supported(ImapSession& session, std::span<const std::uint32_t> uids) {
  for (const std::string& set : uid_set_chunks(uids)) (void)expunge_set(session, set);
}

std::expected<std::uint32_t, ImapFault> status_uid_next(ImapSession& session, std::string_view mailbox,
                                                        milliseconds limit) {
  auto command = ImapCommandWriter("STATUS").quoted(mailbox).raw("(UIDNEXT)").finish();
  if (!command) return std::unexpected(ImapFault::validate(command.error()));
  auto outcome = session.run(*command, limit);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (const std::optional<std::uint32_t> uid_next = uid_next_in(*outcome, mailbox)) return *uid_next;
  return std::unexpected(
      ImapFault::protocol(fmt::format("pas de UIDNEXT dans la reponse STATUS de « {} »", mailbox)));
}

std::expected<ImapSession, std::string> connect_and_select(const AccountDto& account,
                                                           const LoginCredential& credential,
                                                           std::string_view mailbox,
                                                           const ImapConnectOptions& options) {
  const auto security = core::parse_security_setting(account.imap_security);
  if (!security) return std::unexpected("Securite IMAP invalide");
  auto session = imap_connect(account.imap_host, account.imap_port, *security, credential, options);
  if (!session) return std::unexpected(session.error().message);
  if (auto selected = select_mailbox(*session, mailbox); !selected) return std::unexpected(selected.error());
  return std::move(*session);
}

ServerChange select_mailbox(ImapSession& session, std::string_view mailbox) {
  if (auto selected = session.select(mailbox, kStepLimit); !selected) {
    if (selected.error().timed_out()) return std::unexpected("Delai SELECT IMAP depasse.");
    return std::unexpected(fmt::format("SELECT {} echoue : {}", mailbox, selected.error().text));
  }
  return {};
}

MoveOutcome select_and_move(const AccountDto& account, const LoginCredential& credential,
                            std::string_view source, std::string_view target,
                            std::span<const std::uint32_t> uids, const ImapConnectOptions& options,
                            MoveTarget target_kind) {
  if (uids.empty()) return CopiedUids{};
  auto session = connect_and_select(account, credential, source, options);
  if (!session) return std::unexpected(std::move(session.error()));
  if (target_kind == MoveTarget::CreateFirst) create_and_subscribe(*session, target);
  auto moved = move_uids(*session, uids, target);
  if (!moved) return moved;
  imap_logout(std::move(*session), kImapLogoutLimit);
  return moved;
}

}  // namespace zx::mail
