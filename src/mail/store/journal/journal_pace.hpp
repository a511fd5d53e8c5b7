#pragma once
// Each change's own pace in the journal (journal_entries.hpp): a change tried and left waiting on an outcome
// not known is tried again after a pause of its own, doubling from its first try up to the longest and
// staying there for as long as it waits; one that follows a change held back is due when that one is. A
// change that waits is held (counted on the account), and told with why once it has waited through a
// round of tries. Same conventions as accounts.hpp.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "mail/store/journal/journal_due.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

struct ChangePauses {
  std::chrono::milliseconds first{std::chrono::seconds(2)};
  std::chrono::milliseconds longest{std::chrono::seconds(60)};
};

// A change tried and left waiting.
struct ChangeWait {
  std::int64_t seq = 0;
  std::string why;      // the server's words (or what stood for them), kept while it waits
  std::string told_fr;  // what the account tells of it, once told
  bool folder_waits = false;
};

struct WaitsNoted {
  std::int64_t newly_held = 0;
  bool told = false;  // a change is told for the first time, or told anew
};

// Each change's tries one more, its next try `pauses` after `now_ms`, held, and `told_fr` written once its
// tries reach `told_after`, or once `round_of_pauses(pauses, told_after)` has passed since its first try.
// One transaction.
StoreResult<WaitsNoted> note_changes_wait(const MailDb& db, std::span<const ChangeWait> waits,
                                          const ChangePauses& pauses, int told_after, std::int64_t now_ms);

// Changes that follow one held back: held, waiting for its reason, due once it is made, names fewer
// messages or opens its folder (journal_entries.hpp); answers how many were not held yet.
StoreResult<std::int64_t> note_changes_follow(const MailDb& db, std::span<const std::int64_t> seqs,
                                              const HoldingChange& holding);

// Changes played part-way that let a change made meanwhile go first: due again at `at_ms`, behind it,
// their tries and why as they were.
StoreResult<void> note_changes_due(const MailDb& db, std::span<const std::int64_t> seqs, std::int64_t at_ms);

// The changes that follow `seq` due at once, to be weighed again: it names fewer messages, or opens its
// folder. On the caller's connection.
StoreResult<void> free_followers(core::Connection& connection, std::int64_t seq);

// The pauses a change waits through before its try number `tries`, each try on time.
std::chrono::milliseconds round_of_pauses(const ChangePauses& pauses, int tries);

// Milliseconds since the epoch, as the journal's pace counts them.
std::int64_t journal_now_ms();

}  // namespace zx::mail
