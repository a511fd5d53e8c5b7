/*
 * Builds IMAP commands, sends them over one connection and turns the answers into results.
 * Arguments are checked or quoted first, so a validation fault means that nothing was sent. A
 * command either goes through `run`, sent and answered under one deadline, or is split: `issue`
 * sends it and returns an `ImapPending`, which `finish` or a reading method later completes. `run`
 * reports a refusal as a fault, while `finish` hands back the completion for its caller to judge.
 * IDLE has its own steps, start, wait and done, tied together by `idle_tag_`.
 */
#include "mail/imap/imap_session.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"

namespace zx::mail {
namespace {

// Sets and the program's own words still pass a check: no line break may split a command.
std::expected<void, ImapFault> check_words(std::string_view words, std::string_view allowed = {}) {
  // Without an `allowed` list only CR, LF and NUL are refused; with one, each character must be on
  // it, so the set "1:4,9" passes and "1 4" fails on the blank.
  for (char c : words) {
    const bool refused =
        allowed.empty() ? (c == '\r' || c == '\n' || c == '\0') : allowed.find(c) == std::string_view::npos;
    if (refused) {
      const std::string shown = c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\0' ? "\\0" : std::string(1, c);
      return std::unexpected(ImapFault::validate("caractere interdit : '" + shown + "'"));
    }
  }
  // The loop passes over an empty text, so it needs its own refusal: an empty set or item would
  // leave a hole in the command's syntax.
  if (words.empty()) return std::unexpected(ImapFault::validate("argument vide"));
  return {};
}

// Checks the characters, not the form; whether the set makes sense is left to the server.
std::expected<void, ImapFault> check_set(std::string_view set) {
  return check_words(set, "0123456789,:*");
}

// The writer reports a bad argument only at `finish`, as a text; here it becomes a fault of the
// same kind as those of `check_words`.
std::expected<ImapCommand, ImapFault> built(ImapCommandWriter& writer) {
  auto command = writer.finish();
  if (!command) return std::unexpected(ImapFault::validate(command.error()));
  return std::move(*command);
}

// None without a fault means the command succeeded but no readable COPYUID came with it, so the
// new UIDs are unknown. The completion's own code is looked at first.
std::expected<std::optional<ImapCopyUid>, ImapFault> copy_uid_in(
    std::expected<ImapOutcome, ImapFault> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->completion.code) {
    if (auto copied = copy_uid_of(*outcome->completion.code)) return copied;
  }
  // UID MOVE reports it in an untagged OK ahead of the expunges (RFC 6851).
  for (const ImapResponse& response : outcome->untagged) {
    const auto* status = std::get_if<ImapStatusResponse>(&response);
    if (status && status->status == ImapStatus::Ok && status->code) {
      if (auto copied = copy_uid_of(*status->code)) return copied;
    }
  }
  return std::nullopt;
}

std::expected<void, ImapFault> done(const std::expected<ImapOutcome, ImapFault>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return {};
}

// Both arguments must pass before the command is built; the callers rely on this when they
// dereference `finish()` without a test.
std::expected<void, ImapFault> check_both(std::string_view set, std::string_view words) {
  if (auto ok = check_set(set); !ok) return ok;
  return check_words(words);
}

// The refusal's own sentence, with the server's words it carried, and the refusal itself.
ImapFault append_refused(const ImapFault& refusal) {
  // Keeps the text from the first " : " on, separator included: "refus : quota" gives "le serveur
  // a refuse d'ajouter le message : quota". Without a separator the sentence stands alone.
  const std::size_t words = refusal.text.find(" : ");
  return {ImapFault::Kind::Append,
          "le serveur a refuse d'ajouter le message" +
              (words == std::string::npos ? std::string() : refusal.text.substr(words)),
          refusal.refusal};
}

// Each call fills in at most one of the three fields, so SELECT's codes add up in `selected`.
// UIDVALIDITY and UIDNEXT are 32-bit values: a larger number is ignored rather than cut short,
// while HIGHESTMODSEQ keeps its 64 bits.
void note_select_code(const ImapResponseCode& code, ImapSelected& selected) {
  if (auto v = code_number(code, "UIDVALIDITY"); v && *v <= UINT32_MAX)
    selected.uid_validity = static_cast<std::uint32_t>(*v);
  if (auto v = code_number(code, "UIDNEXT"); v && *v <= UINT32_MAX)
    selected.uid_next = static_cast<std::uint32_t>(*v);
  if (auto v = code_number(code, "HIGHESTMODSEQ")) selected.highest_modseq = *v;
}

// The untagged responses of one kind that `keep` accepts, in order.
template <typename T, typename Keep>
std::vector<T> responses_of(std::vector<ImapResponse>& untagged, Keep keep) {
  // Matches are moved out, which leaves emptied entries in `untagged`; the callers drop the
  // outcome right after.
  std::vector<T> out;
  for (ImapResponse& response : untagged)
    if (auto* value = std::get_if<T>(&response); value && keep(*value)) out.push_back(std::move(*value));
  return out;
}

}  // namespace

ImapSession::ImapSession(ImapConnection connection) : connection_(std::move(connection)) {}

std::expected<ImapOutcome, ImapFault> ImapSession::run(const ImapCommand& command, milliseconds limit) {
  return connection_.exchange(command, core::deadline_after(limit));
}

std::expected<ImapPending, ImapFault> ImapSession::issue(const ImapCommand& command,
                                                         milliseconds send_limit) {
  // Responses that come in during the send are gathered in `pending.untagged` and must travel with
  // the tag, so that `finish` can pass them on with those read later.
  ImapPending pending;
  auto tag = connection_.send(command, core::deadline_after(send_limit), pending.untagged);
  if (!tag) return std::unexpected(tag.error());
  pending.tag = std::move(*tag);
  return pending;
}

std::expected<ImapOutcome, ImapFault> ImapSession::finish(ImapPending pending) {
  // No limit of the step: only the inactivity limit of each read bounds it.
  return connection_.read_completion(pending.tag, core::Deadline::max(), std::move(pending.untagged));
}

// The order sent is verb, set, mailbox, as in UID COPY 4,7:9 "Archive". `prefix` goes out raw and
// so must pass the set check; a mailbox name the writer cannot quote shows up as a fault in
// `built`. Commands without a set pass an empty prefix.
std::expected<ImapOutcome, ImapFault> ImapSession::run_mailbox_command(std::string_view verb,
                                                                       std::string_view prefix,
                                                                       std::string_view mailbox,
                                                                       milliseconds limit) {
  ImapCommandWriter writer(verb);
  if (!prefix.empty()) {
    if (auto ok = check_set(prefix); !ok) return std::unexpected(ok.error());
    writer.raw(prefix);
  }
  auto command = built(writer.quoted(mailbox));
  if (!command) return std::unexpected(command.error());
  return run(*command, limit);
}

std::expected<ImapSelected, ImapFault> ImapSession::select(std::string_view mailbox, milliseconds limit) {
  // Forgotten before the command goes out: a failed SELECT leaves no mailbox selected, and the
  // former mailbox's UIDNEXT must not outlive it.
  selected_uid_next_.reset();
  auto outcome = run_mailbox_command("SELECT", "", mailbox, limit);
  if (!outcome) return std::unexpected(outcome.error());
  ImapSelected selected;
  for (const ImapResponse& response : outcome->untagged) {
    // The count and the codes arrive in no fixed order, so each response is tested for both, and a
    // later value replaces an earlier one.
    if (const auto* count = std::get_if<ImapMailboxCount>(&response);
        count && count->kind == ImapMailboxCount::Kind::Exists)
      selected.exists = count->number;
    if (const auto* status = std::get_if<ImapStatusResponse>(&response); status && status->code)
      note_select_code(*status->code, selected);
  }
  selected_uid_next_ = selected.uid_next;
  return selected;
}

std::expected<std::vector<std::uint32_t>, ImapFault> ImapSession::uid_search(std::string_view criteria,
                                                                             milliseconds limit) {
  // The criteria go out raw, so strings within them must already be in IMAP syntax; the check only
  // keeps them on one line.
  if (auto ok = check_words(criteria); !ok) return std::unexpected(ok.error());
  auto command = built(ImapCommandWriter("UID SEARCH").raw(criteria));
  if (!command) return std::unexpected(command.error());
  auto outcome = run(*command, limit);
  if (!outcome) return std::unexpected(outcome.error());
  std::vector<std::uint32_t> uids;
  // Several SEARCH lines are joined: "SEARCH 2 5" and "SEARCH 9" give 2, 5, 9. The order is the
  // server's, and no line at all gives an empty result, not an error.
  for (const ImapResponse& response : outcome->untagged)
    if (const auto* search = std::get_if<ImapSearch>(&response))
      uids.insert(uids.end(), search->numbers.begin(), search->numbers.end());
  return uids;
}

// The send-only counterpart of `run_mailbox_command`, with room for a suffix after the mailbox, as
// in STATUS "Archive" (UIDNEXT). Both raw parts are checked before `issue`, so a refused argument
// leaves nothing pending.
std::expected<ImapPending, ImapFault> ImapSession::issue_mailbox_command(std::string_view verb,
                                                                         std::string_view prefix,
                                                                         std::string_view mailbox,
                                                                         std::string_view suffix,
                                                                         milliseconds send_limit) {
  ImapCommandWriter writer(verb);
  if (!prefix.empty()) {
    if (auto ok = check_set(prefix); !ok) return std::unexpected(ok.error());
    writer.raw(prefix);
  }
  writer.quoted(mailbox);
  if (!suffix.empty()) {
    if (auto ok = check_words(suffix); !ok) return std::unexpected(ok.error());
    writer.raw(suffix);
  }
  auto command = built(writer);
  if (!command) return std::unexpected(command.error());
  return issue(*command, send_limit);
}

std::expected<ImapPending, ImapFault> ImapSession::issue_uid_move(std::string_view uid_set,
                                                                  std::string_view mailbox,
                                                                  milliseconds send_limit) {
  return issue_mailbox_command("UID MOVE", uid_set, mailbox, "", send_limit);
}

std::expected<ImapPending, ImapFault> ImapSession::issue_uid_copy(std::string_view uid_set,
                                                                  std::string_view mailbox,
                                                                  milliseconds send_limit) {
  return issue_mailbox_command("UID COPY", uid_set, mailbox, "", send_limit);
}

std::expected<ImapPending, ImapFault> ImapSession::issue_status(std::string_view mailbox,
                                                                std::string_view items,
                                                                milliseconds send_limit) {
  return issue_mailbox_command("STATUS", "", mailbox, items, send_limit);
}

std::expected<std::optional<ImapCopyUid>, ImapFault> ImapSession::read_copy_uid(ImapPending pending) {
  auto outcome = finish(std::move(pending));
  // `finish` returns a NO or BAD as an ordinary outcome; without this test a refused move would
  // read as one that succeeded without reporting its UIDs.
  if (outcome && outcome->completion.status != ImapStatus::Ok)
    return std::unexpected(ImapFault::from_completion(outcome->completion));
  return copy_uid_in(std::move(outcome));
}

// Needs no status test like that of `read_copy_uid`, as `run` already turns a refusal into a
// fault.
std::expected<std::optional<ImapCopyUid>, ImapFault> ImapSession::uid_move(std::string_view uid_set,
                                                                           std::string_view mailbox,
                                                                           milliseconds limit) {
  return copy_uid_in(run_mailbox_command("UID MOVE", uid_set, mailbox, limit));
}

std::expected<std::optional<ImapCopyUid>, ImapFault> ImapSession::uid_copy(std::string_view uid_set,
                                                                           std::string_view mailbox,
                                                                           milliseconds limit) {
  return copy_uid_in(run_mailbox_command("UID COPY", uid_set, mailbox, limit));
}

std::expected<void, ImapFault> ImapSession::create(std::string_view mailbox, milliseconds limit) {
  return done(run_mailbox_command("CREATE", "", mailbox, limit));
}

std::expected<void, ImapFault> ImapSession::subscribe(std::string_view mailbox, milliseconds limit) {
  return done(run_mailbox_command("SUBSCRIBE", "", mailbox, limit));
}

std::expected<void, ImapFault> ImapSession::noop(milliseconds limit) {
  // The word is fixed, so there is no argument for the writer to refuse and the result is taken
  // without a test.
  return done(run(*ImapCommandWriter("NOOP").finish(), limit));
}

std::expected<void, ImapFault> ImapSession::logout(milliseconds limit) {
  // The connection is closed whatever the answer, even after a fault; the outcome is held so that
  // the caller still learns of it. No command can follow on this session.
  auto outcome = run(*ImapCommandWriter("LOGOUT").finish(), limit);
  connection_.close();
  return done(outcome);
}

std::expected<std::optional<ImapAppendUid>, ImapFault> ImapSession::append(std::string_view mailbox,
                                                                           std::string_view flags,
                                                                           std::string_view message,
                                                                           milliseconds limit) {
  // Flags such as "(\Seen)" go out raw after their check and are left out when empty. The message
  // goes as a literal, announced by its length, so its line breaks need no check.
  ImapCommandWriter writer("APPEND");
  writer.quoted(mailbox);
  if (!flags.empty()) {
    if (auto ok = check_words(flags); !ok) return std::unexpected(ok.error());
    writer.raw(flags);
  }
  auto command = built(writer.literal(message));
  if (!command) return std::unexpected(command.error());
  auto outcome = run(*command, limit);
  if (!outcome) {
    // Only NO and BAD mean that the server turned the message down. Other faults, such as a
    // timeout, pass unchanged, since the message may or may not have been filed.
    const bool refused =
        outcome.error().kind == ImapFault::Kind::No || outcome.error().kind == ImapFault::Kind::Bad;
    if (refused) return std::unexpected(append_refused(outcome.error()));
    return std::unexpected(outcome.error());
  }
  // None is still success: the server did not give the new UID in a form that could be read.
  if (outcome->completion.code) return append_uid_of(*outcome->completion.code);
  return std::nullopt;
}

std::expected<ImapPending, ImapFault> ImapSession::issue_uid_fetch(std::string_view uid_set,
                                                                   std::string_view items,
                                                                   milliseconds send_limit) {
  if (auto ok = check_both(uid_set, items); !ok) return std::unexpected(ok.error());
  return issue(*ImapCommandWriter("UID FETCH").raw(uid_set).raw(items).finish(), send_limit);
}

std::expected<ImapPending, ImapFault> ImapSession::issue_uid_store(std::string_view uid_set,
                                                                   std::string_view item,
                                                                   milliseconds send_limit) {
  if (auto ok = check_both(uid_set, item); !ok) return std::unexpected(ok.error());
  return issue(*ImapCommandWriter("UID STORE").raw(uid_set).raw(item).finish(), send_limit);
}

// Takes sequence numbers, not UIDs. They shift when a message is expunged, so a set worked out
// before an EXPUNGE may name other messages after it.
std::expected<ImapPending, ImapFault> ImapSession::issue_store(std::string_view sequence_set,
                                                               std::string_view item,
                                                               milliseconds send_limit) {
  if (auto ok = check_both(sequence_set, item); !ok) return std::unexpected(ok.error());
  return issue(*ImapCommandWriter("STORE").raw(sequence_set).raw(item).finish(), send_limit);
}

// Removes only messages that are in the set and flagged \Deleted, where a plain EXPUNGE would take
// all the flagged ones; the server must support UIDPLUS.
std::expected<ImapPending, ImapFault> ImapSession::issue_uid_expunge(std::string_view uid_set,
                                                                     milliseconds send_limit) {
  if (auto ok = check_set(uid_set); !ok) return std::unexpected(ok.error());
  return issue(*ImapCommandWriter("UID EXPUNGE").raw(uid_set).finish(), send_limit);
}

// Both arguments are quoted, so an empty reference still goes out as "" and the pattern keeps its
// second place.
std::expected<ImapPending, ImapFault> ImapSession::issue_list(std::string_view reference,
                                                              std::string_view pattern,
                                                              milliseconds send_limit) {
  auto command = built(ImapCommandWriter("LIST").quoted(reference).quoted(pattern));
  if (!command) return std::unexpected(command.error());
  return issue(*command, send_limit);
}

// A server may send FETCH data unasked, for a flag changed elsewhere, so the list can hold
// messages outside the requested set and entries without a UID.
std::expected<std::vector<ImapFetch>, ImapFault> ImapSession::read_fetches(ImapPending pending) {
  auto outcome = finish(std::move(pending));
  if (!outcome) return std::unexpected(outcome.error());
  return responses_of<ImapFetch>(outcome->untagged, [](const ImapFetch&) { return true; });
}

std::expected<std::vector<ImapListEntry>, ImapFault> ImapSession::read_list(ImapPending pending) {
  auto outcome = finish(std::move(pending));
  if (!outcome) return std::unexpected(outcome.error());
  // A LIST refused lists nothing: read as an empty list, every folder would look gone.
  if (outcome->completion.status != ImapStatus::Ok)
    return std::unexpected(ImapFault::from_completion(outcome->completion));
  // LIST and LSUB answers share one type, so the LSUB ones are filtered out here.
  return responses_of<ImapListEntry>(outcome->untagged,
                                     [](const ImapListEntry& entry) { return !entry.lsub; });
}

// IDLE cannot go through `run`: its tagged completion comes only after DONE. This waits for the
// "+" instead and keeps the tag for `idle_done`; after a failure `idle_tag_` is not set. One
// deadline covers the send and the wait.
std::expected<void, ImapFault> ImapSession::idle_start(milliseconds limit) {
  const core::Deadline deadline = core::deadline_after(limit);
  std::vector<ImapResponse> untagged;
  auto tag = connection_.send(*ImapCommandWriter("IDLE").finish(), deadline, untagged);
  if (!tag) return std::unexpected(tag.error());
  while (true) {
    auto response = connection_.read_response(deadline);
    if (!response) return std::unexpected(response.error());
    if (std::holds_alternative<ImapContinuation>(*response)) break;
    // A completion with this tag before the "+" means IDLE never began: NO or BAD becomes the
    // refusal's fault, and even OK is an error, as there is nothing to wait on.
    if (const auto* status = std::get_if<ImapStatusResponse>(&*response); status && status->tag == *tag)
      return std::unexpected(
          status->status == ImapStatus::Ok
              ? ImapFault{ImapFault::Kind::Io, "IDLE termine par le serveur avant d'avoir commence"}
              : ImapFault::from_completion(*status));
  }
  idle_tag_ = std::move(*tag);
  return {};
}

// True means the server reported something, false that time ran out or a stop came. The response
// itself is not returned, so the caller has to ask for the news. IDLE stays in progress after
// either answer, and `idle_done` must come before the next command.
std::expected<bool, ImapFault> ImapSession::idle_wait(milliseconds max_wait, std::stop_token stop) {
  if (idle_tag_.empty()) return std::unexpected(ImapFault{ImapFault::Kind::Io, "aucun IDLE en cours"});
  const core::Deadline deadline = core::deadline_after(max_wait);
  // The wait ends on either stop; the session's own keeps guarding the commands after it.
  const std::stop_token session_stop = connection_.stop_token();
  // The connection is given a single token, so both stops are forwarded to `either`. A stop
  // requested earlier fires while its callback is being registered and is not missed. The
  // callbacks are declared after `either` and so are destroyed before it.
  std::stop_source either;
  const auto forward = [&either] { either.request_stop(); };
  const std::stop_callback on_session_stop(session_stop, forward);
  const std::stop_callback on_idle_stop(stop, forward);
  connection_.set_stop(either.get_token());
  std::expected<bool, ImapFault> answer = false;
  while (true) {
    auto response = connection_.read_response(deadline, ImapConnection::ReadMode::IdleWait);
    if (!response) {
      const auto kind = response.error().kind;
      if (kind != ImapFault::Kind::TimedOut && kind != ImapFault::Kind::Stopped)
        answer = std::unexpected(response.error());
      break;
    }
    const auto* status = std::get_if<ImapStatusResponse>(&*response);
    // An untagged OK such as "* OK Still here", or a continuation, is only a sign of life: the
    // wait goes on under the same deadline. "* 13 EXISTS" is news and ends it with true.
    const bool keep_alive = (status && status->tag.empty() && status->status == ImapStatus::Ok) ||
                            std::holds_alternative<ImapContinuation>(*response);
    if (!keep_alive) {
      answer = true;
      break;
    }
  }
  // The loop is left by breaks, not returns, so that this runs on each way out: left in place, the
  // joint token would let a stop meant for this wait end a later command.
  connection_.set_stop(session_stop);
  return answer;
}

std::expected<void, ImapFault> ImapSession::idle_done(milliseconds limit) {
  if (idle_tag_.empty()) return std::unexpected(ImapFault{ImapFault::Kind::Io, "aucun IDLE en cours"});
  // Cleared before the send, so a failed DONE also leaves no IDLE in progress and a second call is
  // refused.
  const std::string tag = std::exchange(idle_tag_, {});
  const core::Deadline deadline = core::deadline_after(limit);
  // DONE carries no tag; the completion that answers it bears the one IDLE was sent with.
  if (auto sent = connection_.send_line("DONE\r\n", deadline); !sent) return std::unexpected(sent.error());
  auto outcome = connection_.read_completion(tag, deadline);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->completion.status != ImapStatus::Ok)
    return std::unexpected(ImapFault::from_completion(outcome->completion));
  return {};
}

// Costs no round trip when the capabilities are already known. The outcome is dropped because
// `has_capability` asks the connection, not the session.
std::expected<void, ImapFault> ImapSession::load_capabilities(milliseconds limit) {
  if (connection_.capabilities_known()) return {};
  return done(run(*ImapCommandWriter("CAPABILITY").finish(), limit));
}

// The name is lower-cased for the lookup, so "IDLE" and "idle" ask the same. Call
// `load_capabilities` first, or a false may only mean that the server has not been asked.
bool ImapSession::has_capability(std::string_view name) const {
  return connection_.capabilities().contains(core::ascii_lower(name));
}

}  // namespace zx::mail
