#pragma once
// One batch of waiting changes (change_batches.hpp) played on a session signed in for its account: the
// folder selected (and kept selected for the next batch of it), the messages named by UID only while the
// folder keeps the UIDVALIDITY they were read under (else found again by Message-ID), placeholders named
// by the UID their played move gave them, then the UID STORE, move or deletion. What the server answers
// is made of the local rows: a move's placeholders take the server's UIDs (and the changes waiting after
// it on them, theirs), a move refused goes back to its folder, a flag refused is taken back, a message the
// server no longer held where the move looked is removed from where it was put.
//
// Contract: blocks the caller; every step within the session's limits. Texts are French, without accents
// as the engine's own are; server words in them bounded.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mail/imap/change_batches.hpp"
#include "mail/imap/copied_uids.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

struct BatchOutcome {
  // The server could not be asked to the end (the connection lost, the session's time up): the batch
  // stays waiting, as if it had not been played.
  bool lost = false;
  // What could not be made, told on the account.
  std::vector<std::string> not_made;
  // Waiting changes were rewritten with the UIDs a move gave: the caller reads them again.
  bool rewrote_later = false;
  // Local rows changed (taken back, removed): the pages read the lists again.
  bool rows_changed = false;
};

// Where the server put a moved message, as its move's COPYUID said: kept by the account's player, so that a
// change made on the message while that move was on its way still names it once its row has moved on.
struct ServerPlace {
  std::string mailbox;  // remote name
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};
using LearnedPlaces = std::map<std::string, ServerPlace>;  // local row -> its place

class BatchPlay {
 public:
  BatchPlay(ImapSession& session, const MailDb& db, const AccountDto& account, LearnedPlaces& learned)
      : session_(session), db_(db), account_(account), learned_(learned) {}

  BatchOutcome play(const ChangeBatch& batch);

 private:
  struct Resolved {
    std::vector<std::uint32_t> uids;
    std::vector<std::string> row_ids;      // the local rows, beside `uids`
    std::size_t lost_to_a_new_folder = 0;  // named under another UIDVALIDITY and not found again
  };

  bool select(const std::string& remote_name, BatchOutcome& outcome);
  Resolved resolve(const ChangeBatch& batch, std::span<const ChangedMessage> messages);
  std::optional<std::uint32_t> found_by_message_id(const std::string& row_id);
  std::optional<std::uint32_t> placed_uid(const ChangeBatch& batch, const std::string& row_id);
  void play_stores(const ChangeBatch& batch, BatchOutcome& outcome);
  void play_delete(const ChangeBatch& batch, BatchOutcome& outcome);
  void play_move(const ChangeBatch& batch, BatchOutcome& outcome);
  // The moved rows, and the changes waiting after the move on them, where the server put them.
  void place_moved(const CopiedUids& moved, const Resolved& resolved, const ChangeBatch& batch,
                   BatchOutcome& outcome);
  void rewrite_later(const ChangeBatch& batch, const std::map<std::string, std::uint32_t>& uid_of_row,
                     std::uint32_t uid_validity, BatchOutcome& outcome);
  // A refusal: lost when the session went with it, else told with the folder and the first message.
  void refused(const std::string& error, const std::vector<std::string>& row_ids, BatchOutcome& outcome);

  ImapSession& session_;
  const MailDb& db_;
  const AccountDto& account_;
  LearnedPlaces& learned_;
  std::optional<std::string> selected_;  // the mailbox selected, while it stays so
  std::uint32_t selected_validity_ = 0;
  std::string folder_name_;  // the batch's folder as the lists name it
};

}  // namespace zx::mail
