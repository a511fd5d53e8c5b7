#pragma once
// A TLS relay on 127.0.0.1 in front of a real IMAP server's implicit TLS port that reads the client's
// commands and can meet a chosen one with a fault: the connection cut before the server sees it,
// the command held unanswered (the client's own time limit ends it), or the command passed to the
// server and the connection cut once the server has answered, so that the server made it and the
// client never learns so, or the command held until the test releases it and then passed to the server
// (a server slow to answer it), or the command answered NO by the relay itself, as a server refuses
// what the user may not do, or the command held for a set time and then passed (a server slow to answer
// each one); besides, every command can be held a set time before whatever else meets it (a server that
// answers everything late). Cut and withheld answers also come for a command with a synchronising literal
// (APPEND): passed whole, the server's invitation and the literal relayed, and its answer then cut or
// withheld. A fault may last for a while only (a server that heals), or be met once; the relay keeps
// every command line it read, so that a test counts what the client asked.
// The client sees the test certificate; the relay trusts any server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/peer_connection.hpp"
#include "support/test_ca.hpp"

namespace zx::test {

class ImapCommandProxy {
 public:
  // PassThenCut and PassThenHold relay the command whole, a literal included, and everything the server
  // says until the command's own completion: that one is cut off, or withheld (nothing more relayed)
  // until the client gives up.
  // Slow holds each command for the time `set_slowness` gives, then passes it.
  enum class Fault {
    None,
    Cut,
    Hold,
    CutAfterAnswer,
    HoldUntilReleased,
    Refuse,
    PassThenCut,
    PassThenHold,
    Slow,
    Bye  // the relay says "* BYE" and cuts the connection, the command never reaching the server
  };

  ImapCommandProxy(std::uint16_t server_tls_port, const TestCertificates& certificates);
  ~ImapCommandProxy();
  ImapCommandProxy(const ImapCommandProxy&) = delete;
  ImapCommandProxy& operator=(const ImapCommandProxy&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // From now on every command whose line holds `text` meets `fault` (None passes everything); with
  // `times_each`, each such command (its line without the tag) meets it that many times, then passes.
  void set_fault(std::string text, Fault fault, int times_each = 0);
  // The same for `lasting` from now: every command whose line holds `text` meets `fault` until then, and
  // passes after, as a server that refuses or drops it for a while and then heals.
  void set_fault_for(std::string text, Fault fault, std::chrono::milliseconds lasting);
  // Only the first command whose line holds `text` from now on meets `fault`; the rest pass.
  void set_fault_once(std::string text, Fault fault);
  // The commands held until released pass to the server, and those that meet the fault later pass at once.
  void release_held() { released_ = true; }
  // From now on every command whose line holds `text`, sent while the connection has `mailbox`
  // selected, is answered "NO [NOPERM]" by the relay and never reaches the server; the rest pass.
  void refuse_in_mailbox(std::string mailbox, std::string text);
  // From now on the commands that meet Refuse are answered with `answer` after their tag ("NO
  // [UNAVAILABLE] Try later"), instead of "NO [NOPERM] Permission denied".
  void set_refusal(std::string answer);
  // Beside the rule `set_fault` gives, the next `times` commands whose line holds `text` are answered
  // `answer` after their tag by the relay, and never reach the server.
  void refuse_first(std::string text, std::string answer, int times = 1);
  // From now on the server seems not to offer MOVE: the word is taken out of its capabilities, and every
  // UID MOVE is answered BAD by the relay, as a server without it answers; a client moves by copying.
  void hide_move() { without_move_ = true; }
  // How long the commands that meet Slow are held before they pass, each on its own.
  void set_slowness(std::chrono::milliseconds hold);
  // Beside the other rules, and before them: every command whose line holds `text` (sent while the
  // connection has `mailbox` selected, when one is given) meets `fault`, `times` times in all (0: until
  // the rule is taken off); a Refuse is answered `refusal` after its tag. Many such rules stand at once,
  // each over its own commands, so that a table's rows meet their answers together. Answers the rule's
  // number, for `met` and `take_off`.
  struct AddedFault {
    std::string text;
    Fault fault = Fault::None;
    std::string refusal = "NO [NOPERM] Permission denied";
    std::string mailbox = {};
    int times = 0;
  };
  int add_fault(AddedFault rule);
  // How many commands met the added rule `number`.
  int met(int number) const;
  // The added rule `number` no longer meets anything; every added rule, without a number.
  void take_off(int number);
  void take_off_added();
  // From now on every command is held this long before its rule meets it (passed, refused, cut...), each
  // on its own: a server that answers everything late. Zero: none held.
  void set_lateness(std::chrono::milliseconds hold);
  // How many commands met a fault, and how many lines reached the server; how many completions were
  // cut off or withheld (the server had made those commands).
  int faults_met() const { return faults_met_; }
  int lines_passed() const { return lines_passed_; }
  int answers_kept() const { return answers_kept_; }
  // How many commands had met a fault when the first line holding `text` reached the server; none while
  // none has. Tells what came first without a clock.
  std::optional<int> faults_met_when_passed(std::string_view text) const;
  // When the first line holding `text` reached the server; none while none has.
  std::optional<std::chrono::steady_clock::time_point> when_passed(std::string_view text) const;
  // How many IDLE commands reached the server: a client waits on its inbox, which it brought current.
  int idles_passed() const { return idles_passed_; }
  // The command lines the client sent (without their tags), in the order read, whatever the relay did
  // with them; and how many of them hold `text`.
  std::vector<std::string> lines_seen() const;
  int lines_holding(std::string_view text) const;
  // How many of those lines start with `verb` after the last one that starts with `after` (all of them
  // when none does): what the client asked after a command, told by the order of the lines alone.
  int lines_after_last(std::string_view after, std::string_view verb) const;
  // Down: every relayed connection is cut and a new one is closed at once, as when the server or the
  // network goes away; up again: connections are relayed as before.
  void set_down(bool down);
  // Down from the next command that meets a fault on: that command meets it whole (made then cut, say),
  // and every connection after it is closed at once until `set_down(false)`.
  void go_down_after_next_fault() { down_after_fault_ = true; }
  bool down() const { return down_; }

 private:
  struct Rule {
    std::string text;
    Fault fault = Fault::None;
    int times_each = 0;
    std::string mailbox = {};  // none: whatever the connection has selected
    std::optional<std::chrono::steady_clock::time_point> until = {};  // none: for ever
    int times_in_all = 0;                                             // 0: no bound
  };
  void note_line(const std::string& line);
  // The fault `line` meets on a connection that has `selected` selected, counted, and a Refuse's answer.
  struct Meeting {
    Fault fault = Fault::None;
    std::string refusal = {};
  };
  Meeting fault_for(const std::string& line, const std::string& selected);
  std::optional<Meeting> added_fault_for(const std::string& line, const std::string& selected);
  // The answer `refuse_first` gives `line`, counted; none when it passes on to the other rule.
  std::optional<std::string> first_refusal(const std::string& line);
  std::chrono::milliseconds slowness() const;
  std::chrono::milliseconds lateness() const;
  // A line that reached the server.
  void note_passed(const std::string& line);
  void serve(std::stop_token stop);
  void relay(int client, const std::stop_token& stop);

  std::uint16_t server_port_;
  std::shared_ptr<SSL_CTX> server_side_;  // the context the clients meet
  std::shared_ptr<SSL_CTX> client_side_;  // the one the relay meets the server with
  LoopbackListener listener_;
  mutable std::mutex mutex_;
  Rule rule_;                                              // guarded by mutex_
  std::map<std::string, int> met_each_;                    // guarded by mutex_: faults met per command line
  int met_in_all_ = 0;                                     // guarded by mutex_: faults met under rule_
  std::vector<std::string> lines_seen_;                    // guarded by mutex_: each command line, untagged
  std::string refusal_ = "NO [NOPERM] Permission denied";  // guarded by mutex_
  std::chrono::milliseconds slowness_{0};                  // guarded by mutex_
  std::chrono::milliseconds lateness_{0};                  // guarded by mutex_
  // Each line that reached the server, with the faults met by then and when.
  struct Passed {
    std::string line;
    int faults_met = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Passed> passed_;  // guarded by mutex_
  // A copy of the first of passed_ holding `text`; none when none does.
  std::optional<Passed> first_passed(std::string_view text) const;
  struct FirstRefusal {
    std::string text;
    std::string answer;
    int times = 0;
  };
  FirstRefusal first_refusal_;  // guarded by mutex_
  struct Added {
    AddedFault rule;
    int met = 0;
    bool on = true;
  };
  std::vector<Added> added_;        // guarded by mutex_; a rule's number is its index
  std::list<std::jthread> relays_;  // guarded by mutex_
  std::atomic<int> faults_met_ = 0;
  std::atomic<int> lines_passed_ = 0;
  std::atomic<int> answers_kept_ = 0;
  std::atomic<int> idles_passed_ = 0;
  std::atomic<bool> down_ = false;
  std::atomic<bool> down_after_fault_ = false;
  std::atomic<bool> released_ = false;
  std::atomic<bool> without_move_ = false;
  std::jthread thread_;  // released first: no relay is added once the others go
};

}  // namespace zx::test
