#pragma once
// An authenticated IMAP session, as `imap_connect` hands it over (always over TLS).
//
// Contract: owned by one task at a time, never shared; movable, not copyable. Dropping it closes the
// connection without LOGOUT; `imap_logout` says goodbye first. Each command blocks its caller until
// its end and is bounded twice: by the limit the caller gives for the step, and by the inactivity
// limit of every read (so the commands "issued, then read", whose reading the callers leave
// unbounded, still end on a silent server). The stop given to `imap_connect` ends any of its waits at
// once, reading or writing, whatever the server sends meanwhile. After a time-out, a stop, a lost
// connection or unreadable bytes the session is closed and every later command fails at once; after
// a NO or BAD it stays usable.
//
// Two ways of waiting, as the callers need them:
// - whole exchange (`run` and the commands built on it): sending and reading up to the tagged
//   completion within the limit; a NO or BAD completion is a failure;
// - issue, then read (`issue` then `finish`): the limit covers only the sending; the completion's
//   status is not examined, only a failure to read is an error.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap/imap_connection.hpp"

namespace zx::mail {

// What SELECT reported.
struct ImapSelected {
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint64_t> highest_modseq;
  std::optional<std::uint32_t> uid_next;
  std::uint32_t exists = 0;
};

// A command issued and not yet read to its completion.
struct ImapPending {
  std::string tag;
  std::vector<ImapResponse> untagged;  // met while sending
};

class ImapSession {
 public:
  explicit ImapSession(ImapConnection connection);

  bool usable() const { return connection_.usable(); }
  // From now on its waits end on `stop` instead of the one given to `imap_connect`: for a session that
  // one task opened and hands to another.
  void set_stop(std::stop_token stop) { connection_.set_stop(std::move(stop)); }

  // Generic forms, for commands without a helper below.
  std::expected<ImapOutcome, ImapFault> run(const ImapCommand& command, milliseconds limit);
  std::expected<ImapPending, ImapFault> issue(const ImapCommand& command, milliseconds send_limit);
  std::expected<ImapOutcome, ImapFault> finish(ImapPending pending);

  // Whole exchanges. Mailbox names go as quoted strings; one holding CR, LF or NUL is refused
  // ("argument refuse : ...") before anything is sent.
  std::expected<ImapSelected, ImapFault> select(std::string_view mailbox, milliseconds limit);
  std::expected<std::vector<std::uint32_t>, ImapFault> uid_search(std::string_view criteria,
                                                                  milliseconds limit);
  std::expected<std::optional<ImapCopyUid>, ImapFault> uid_move(std::string_view uid_set,
                                                                std::string_view mailbox, milliseconds limit);
  std::expected<std::optional<ImapCopyUid>, ImapFault> uid_copy(std::string_view uid_set,
                                                                std::string_view mailbox, milliseconds limit);
  std::expected<void, ImapFault> create(std::string_view mailbox, milliseconds limit);
  std::expected<void, ImapFault> subscribe(std::string_view mailbox, milliseconds limit);
  std::expected<void, ImapFault> noop(milliseconds limit);
  std::expected<void, ImapFault> logout(milliseconds limit);
  // APPEND of `message` as a literal, with a flag list such as "(\Seen)" (empty for none). A NO or
  // BAD answer is the `Append` fault, with the server's words. The new UID when the server tells it.
  std::expected<std::optional<ImapAppendUid>, ImapFault> append(std::string_view mailbox,
                                                                std::string_view flags,
                                                                std::string_view message, milliseconds limit);

  // Issued, then read. UID and sequence sets are the caller's text ("7,3,12", "1:*"); items and
  // criteria are the program's own words.
  std::expected<ImapPending, ImapFault> issue_uid_fetch(std::string_view uid_set, std::string_view items,
                                                        milliseconds send_limit);
  std::expected<ImapPending, ImapFault> issue_uid_store(std::string_view uid_set, std::string_view item,
                                                        milliseconds send_limit);
  std::expected<ImapPending, ImapFault> issue_store(std::string_view sequence_set, std::string_view item,
                                                    milliseconds send_limit);
  // Only UID EXPUNGE: a plain EXPUNGE would also remove the messages other clients marked deleted.
  std::expected<ImapPending, ImapFault> issue_uid_expunge(std::string_view uid_set, milliseconds send_limit);
  // LIST with the reference and pattern as quoted strings.
  std::expected<ImapPending, ImapFault> issue_list(std::string_view reference, std::string_view pattern,
                                                   milliseconds send_limit);
  // A move or copy issued behind another command (a pipeline: the STATUS that marks the target, say), and its
  // answer read as `uid_move` reads it: a NO or BAD completion is a failure.
  std::expected<ImapPending, ImapFault> issue_uid_move(std::string_view uid_set, std::string_view mailbox,
                                                       milliseconds send_limit);
  std::expected<ImapPending, ImapFault> issue_uid_copy(std::string_view uid_set, std::string_view mailbox,
                                                       milliseconds send_limit);
  std::expected<std::optional<ImapCopyUid>, ImapFault> read_copy_uid(ImapPending pending);
  // STATUS of `mailbox` with the program's own item list ("(UIDNEXT)").
  std::expected<ImapPending, ImapFault> issue_status(std::string_view mailbox, std::string_view items,
                                                     milliseconds send_limit);
  // The FETCH or LIST responses of an issued command, in order, read up to its completion.
  std::expected<std::vector<ImapFetch>, ImapFault> read_fetches(ImapPending pending);
  std::expected<std::vector<ImapListEntry>, ImapFault> read_list(ImapPending pending);

  // IDLE (RFC 2177) in three steps. `idle_start` waits for the server's continuation within `limit`.
  // `idle_wait` waits up to `max_wait` for an unsolicited report, or until `stop` or the session's own
  // stop is requested: true when the server reported new data (any untagged response other than an
  // OK status), false when the time passed or a stop came. `idle_done` sends DONE and waits for
  // IDLE's completion.
  std::expected<void, ImapFault> idle_start(milliseconds limit);
  std::expected<bool, ImapFault> idle_wait(milliseconds max_wait, std::stop_token stop);
  std::expected<void, ImapFault> idle_done(milliseconds limit);

  // The server's capabilities: those it announced, else asked with CAPABILITY within `limit`.
  std::expected<void, ImapFault> load_capabilities(milliseconds limit);
  // Whether the server announced `name` (MOVE, UIDPLUS, IDLE, CONDSTORE, ...); ASCII case ignored.
  bool has_capability(std::string_view name) const;

  // How many EXISTS responses the server has sent so far (SELECT's own, and those of new mail that
  // arrived while other commands ran and were read by them).
  std::uint64_t exists_reports() const { return connection_.exists_reports(); }

  // The UIDNEXT the last SELECT reported; none when it reported none or failed.
  std::optional<std::uint32_t> selected_uid_next() const { return selected_uid_next_; }

 private:
  std::expected<ImapOutcome, ImapFault> run_mailbox_command(std::string_view verb, std::string_view prefix,
                                                            std::string_view mailbox, milliseconds limit);
  std::expected<ImapPending, ImapFault> issue_mailbox_command(std::string_view verb, std::string_view prefix,
                                                              std::string_view mailbox,
                                                              std::string_view suffix,
                                                              milliseconds send_limit);

  ImapConnection connection_;
  std::string idle_tag_;  // the IDLE command in progress, empty when none
  std::optional<std::uint32_t> selected_uid_next_;
};

}  // namespace zx::mail
