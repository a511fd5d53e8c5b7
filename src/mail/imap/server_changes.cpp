#include "mail/imap/server_changes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/net/connection_security.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/passing_refusal.hpp"

namespace zx::mail {
namespace {

constexpr milliseconds kStepLimit = kImapCommandLimit;

std::expected<void, ChangeNotMade> store_chunk(ImapSession& session, const std::string& set,
                                               std::string_view item) {
  auto pending = session.issue_uid_store(set, item, kStepLimit);
  if (!pending) {
    const bool unknown = outcome_unknown(pending.error());
    if (pending.error().timed_out())
      return std::unexpected(ChangeNotMade{"Delai depasse lors de UID STORE IMAP.", unknown});
    return std::unexpected(
        ChangeNotMade{fmt::format("Erreur IMAP UID STORE : {}", pending.error().text), unknown});
  }
  auto outcome = session.finish(std::move(*pending));
  if (!outcome)
    return std::unexpected(
        ChangeNotMade{fmt::format("Erreur flux IMAP UID STORE : {}", outcome.error().text), true});
  // A refused STORE changed nothing; reporting success would leave the server apart from the store.
  if (outcome->completion.status != ImapStatus::Ok) {
    return std::unexpected(ChangeNotMade{
        fmt::format("Erreur IMAP UID STORE : {}", ImapFault::from_completion(outcome->completion).text),
        refusal_says_try_again(outcome->completion)});
  }
  return {};
}

void expunge_set(ImapSession& session, const std::string& set) {
  if (session.load_capabilities(kStepLimit) && session.has_capability("UIDPLUS")) {
    if (auto pending = session.issue_uid_expunge(set, kStepLimit)) (void)session.finish(std::move(*pending));
  }
}

ServerChange expunge_chunk(ImapSession& session, const std::string& set) {
  auto pending = session.issue_uid_expunge(set, kStepLimit);
  if (!pending) {
    if (pending.error().timed_out()) return std::unexpected("Delai depasse lors de UID EXPUNGE IMAP.");
    return std::unexpected(fmt::format("Erreur IMAP UID EXPUNGE : {}", pending.error().text));
  }
  auto outcome = session.finish(std::move(*pending));
  if (!outcome)
    return std::unexpected(fmt::format("Erreur flux IMAP UID EXPUNGE : {}", outcome.error().text));
  if (outcome->completion.status != ImapStatus::Ok) {
    return std::unexpected(
        fmt::format("Erreur IMAP UID EXPUNGE : {}", ImapFault::from_completion(outcome->completion).text));
  }
  return {};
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

std::string move_failure_text(const ImapFault& fault) {
  if (fault.timed_out()) return "Delai depasse sur UID MOVE IMAP.";
  return fmt::format("Erreur IMAP UID MOVE : {}", fault.text);
}

std::expected<void, ChangeNotMade> copy_and_remove(ImapSession& session, const std::string& set,
                                                   std::string_view target, CopiedUids& moved) {
  auto copied = session.uid_copy(set, target, kStepLimit);
  if (!copied) {
    if (copied.error().timed_out())
      return std::unexpected(ChangeNotMade{"Delai depasse sur UID COPY IMAP.", true});
    return std::unexpected(ChangeNotMade{fmt::format("Erreur IMAP UID COPY : {}", copied.error().text),
                                         outcome_unknown(copied.error())});
  }
  note_copied(*copied, set, moved);
  // The copy is made. A refusal to mark the source leaves both, for good; an answer lost leaves the move
  // to be looked for in its target, where the copy is found, before it is asked again.
  if (auto marked = store_chunk(session, set, kFlagDeleted); !marked) return marked;
  // Best effort: the copy is made; a source left holding marked messages is tidied by any client.
  expunge_set(session, set);
  return {};
}

// One UID set moved: UID MOVE, else the copy fallback; where it went added to `moved`.
std::expected<void, ChangeNotMade> move_set(ImapSession& session, const std::string& set,
                                            std::string_view target, CopiedUids& moved) {
  // UID MOVE is tried whatever the capabilities say; a refusal only means the fallback.
  auto answer = session.uid_move(set, target, kStepLimit);
  if (answer) {
    note_copied(*answer, set, moved);
    return {};
  }
  // A connection lost on the move leaves nothing to fall back on: the copy would only be refused by
  // the closed session, and its text would name a command the server never received. A refusal that
  // says "try again" is no sign that the server lacks MOVE.
  const ImapFault& fault = answer.error();
  if (!session.usable() || (fault.refusal && outcome_unknown(fault)))
    return std::unexpected(ChangeNotMade{move_failure_text(fault), true});
  return copy_and_remove(session, set, target, moved);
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
    if (auto expunged = expunge_chunk(session, set); !expunged) return expunged;
  }
  return {};
}

MovedInParts move_uids_or_why(ImapSession& session, std::span<const std::uint32_t> uids,
                              std::string_view target) {
  MovedInParts parts;
  for (const std::string& set : uid_set_chunks(uids)) {
    // The set's own answer: a set refused after others were taken must not take their places with it.
    CopiedUids moved;
    if (auto made = move_set(session, set, target, moved); !made) {
      parts.failure = std::move(made.error());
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
  for (const std::string& set : uid_set_chunks(uids)) expunge_set(session, set);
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
