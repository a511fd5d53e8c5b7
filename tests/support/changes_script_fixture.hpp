#pragma once
// Plays a script of the user's changes and the server's faults (changes_script.hpp) on a real Dovecot,
// as the program runs: the account's own task signed in from the start and after each start again, the
// changes made through the message commands, the faults met at a relay in front of the server (or in
// front of a relay that shows it without MOVE, or without UIDPLUS and MOVE). Once the script is played,
// every fault ends (the relay passes everything, the account is reachable) and, with no press of
// "Synchroniser", the fixture waits, bounded, until what the program did matches what the user did:
// each message once on the server, in the folder last chosen, with the flags last set, a twin untouched,
// a message deleted for good nowhere; the window's listing (folder, subject, flags) the server's, no row
// without its UID; nothing waiting, in the account's count or in the journal; no word left on the account.
// What is not so when the bound runs out is answered, with the seed's script, what the journal holds and
// the commands the relay read, so that a failure is read and played again.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/changes_dovecot_fixture.hpp"
#include "support/changes_model.hpp"
#include "support/changes_script.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/older_imap_server_relay.hpp"

namespace zx::test {

class ChangesScriptFixture : public ChangesDovecotFixture {
 protected:
  ChangesScriptFixture();
  // The players end before the relays they talk through.
  ~ChangesScriptFixture() override;

  // How often the account's task looks for folders whose pass failed (4 minutes in the program).
  static constexpr std::chrono::seconds kTaskRetryInterval{20};
  // How long, once the faults end, the program has to settle: the account's task may be in its longest
  // wait before a sign-in (a minute), then a player in its longest pause, and a failed folder's next
  // pass comes within the task's retry interval.
  // Over 200 seeds, those that settled did so within 17 s.
  static constexpr std::chrono::seconds kSettleLimit{90};

  // Plays `script` and answers what was wrong once the faults ended, empty when nothing was.
  std::string play(const Script& script);

 private:
  ImapCommandProxy& relay_of(ScriptServer server);
  void lay_out_the_mailbox();
  void start_the_program();
  void play_step(const Step& step);
  void make_users_change(const Step& step);
  void make_anew_as_the_server_holds_it(const std::string& folder);
  // The store id of a row the window lists for `subject` in `folder`; none when it lists none there.
  std::optional<std::string> row_listed(const std::string& subject, const std::string& folder);
  void synchronise_as_pressed(std::optional<std::string_view> folder);
  // The account's port the relay's of the script's server again, the relay up.
  void reachable_again();
  // Waits, bounded, until what the program did matches what the user did; answers the report of what
  // does not, empty when everything does.
  std::string settle(const Script& script);
  void heal();

  // What differs from what the user did now, empty when nothing does; with the faults standing
  // (`listing_and_words` false), only the server's copies are looked at, of the messages `only` names
  // when it names any.
  std::string mismatch(bool listing_and_words, const std::vector<std::string>& only);
  // Copies the account would list: the server's, without those marked deleted (kept on the server by a
  // server without UIDPLUS, never listed).
  Copies server_listing();
  // The server's copies as the user's changes are judged: those marked deleted are left out where the
  // server keeps them (no UIDPLUS), else each counts, its mark shown.
  PlacesBySubject server_as_judged();
  std::string journal_rows();
  std::string relay_lines(std::size_t last);

  ImapCommandProxy without_move_;
  OlderImapServerRelay older_;
  ImapCommandProxy before_older_;
  ImapCommandProxy* relay_used_ = nullptr;
  ScriptServer server_kind_ = ScriptServer::Full;
  std::size_t lines_before_script_ = 0;  // the relay's command lines read while the mailbox was laid out
  ChangesModel model_;
  std::vector<std::string> anomalies_;
};

}  // namespace zx::test
