// Filing rules whose move into a folder loses its connection, against a real Dovecot behind a relay
// that cuts or holds the move: the mail after the message still comes, the move is tried again at
// later passes until a span ends, a fault of seconds ends filed, and a move the server made before
// the cut is followed locally. The server is read with a session of its own, not through the relay.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/state/sync_problems.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/folder_sync.hpp"
#include "mail/sync/rule_moves_in_doubt.hpp"
#include "support/dovecot_server.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;

std::string mail_from(std::string_view sender, std::string_view subject) {
  return fmt::format(
      "From: <{}>\r\nTo: moi@zerbanix.test\r\nSubject: {}\r\nMessage-ID: <{}@zerbanix.test>\r\n\r\n"
      "Texte.\r\n",
      sender, subject, subject);
}

class FolderSyncLostMovesTest : public test::MailDbFixture {
 protected:
  FolderSyncLostMovesTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", "pw"),
        proxy_(server_.implicit_tls_port(), certs_) {
    account_ = add_account("acc", "alice@zerbanix.test");
    account_.sync_window_days = 3650;
    inbox_ = get_folder(db_, folder_id("acc", "inbox")).value().value();
    ImapSession setup = connect(server_.implicit_tls_port());
    EXPECT_TRUE(setup.create("Clients/Ana", kImapCommandLimit));
    ana_ = *upsert_folder(db_, "acc", "Clients/Ana", "Ana", "/", "custom", "[]");
    EXPECT_TRUE(upsert_rule(db_, std::nullopt, std::string("acc"), "Ana", 1, true, "all",
                            {{"from_email", "contains", "ana@"}},
                            {{"move_folder", ana_.id}, {"mark_read", std::nullopt}}, false));
    // A first pass runs no rules: the inbox is known before the mail the tests are about.
    EXPECT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Avant")));
    EXPECT_TRUE(pass(inbox_));
  }

  // The held move ends at the client's own limit, kept short here.
  ImapSession connect(std::uint16_t port) {
    ImapConnectOptions options;
    options.ca_file = certs_.ca_file.string();
    options.limits.inactivity = 2s;
    auto session = imap_connect("localhost", port, core::ConnectionSecurity::ImplicitTls,
                                PasswordLogin{"alice", core::SecretString("pw")}, options);
    if (!session) throw std::runtime_error(session.error().message);
    return std::move(*session);
  }

  // One pass on a session of its own through the relay, as after a lost connection.
  std::expected<FolderSyncOutcome, FolderSyncFailure> pass(const FolderDto& folder) {
    ImapSession session = connect(proxy_.port());
    return sync_folder(session, db_, dir_.path() / "blobs", account_, folder);
  }

  // What the server answers for every message of `mailbox`, read directly, not through the relay.
  std::vector<ImapResponse> fetched_on_server(const std::string& mailbox, std::string_view items) {
    ImapSession session = connect(server_.implicit_tls_port());
    EXPECT_TRUE(session.select(mailbox, kImapCommandLimit));
    auto pending = session.issue_uid_fetch("1:*", items, kImapCommandLimit);
    if (!pending) return {};
    auto answer = session.finish(std::move(*pending));
    return answer ? std::move(answer->untagged) : std::vector<ImapResponse>{};
  }

  // The subjects the server holds in `mailbox`, in UID order.
  std::vector<std::string> on_server(const std::string& mailbox) {
    std::vector<std::string> subjects;
    for (const ImapResponse& response : fetched_on_server(mailbox, "(UID BODY.PEEK[])")) {
      const auto* fetch = std::get_if<ImapFetch>(&response);
      if (fetch == nullptr || !fetch->body) continue;
      const std::string& raw = *fetch->body;
      const std::size_t at = raw.find("Subject: ") + 9;
      subjects.push_back(raw.substr(at, raw.find('\r', at) - at));
    }
    return subjects;
  }

  // How many messages of `mailbox` the server holds read and starred.
  std::size_t read_and_starred_on_server(const std::string& mailbox) {
    std::size_t both = 0;
    for (const ImapResponse& response : fetched_on_server(mailbox, "(UID FLAGS)")) {
      const auto* fetch = std::get_if<ImapFetch>(&response);
      if (fetch == nullptr || !fetch->flags) continue;
      const auto has = [&](std::string_view flag) {
        return std::ranges::find(*fetch->flags, flag) != fetch->flags->end();
      };
      if (has("\\Seen") && has("\\Flagged")) ++both;
    }
    return both;
  }

  // What the window lists in the folder: subjects in UID order.
  std::string listed(const FolderDto& folder) {
    return scalar_text(fmt::format("SELECT group_concat(subject, ',') FROM (SELECT subject FROM messages "
                                   "WHERE folder_id = '{}' ORDER BY imap_uid)",
                                   folder.id))
        .value_or("");
  }

  std::uint32_t uid_validity() {
    auto cursor = get_sync_cursor(db_, inbox_.id);
    return cursor && *cursor ? (*cursor)->uid_validity : 0;
  }

  std::string folder_text() {
    auto cursor = get_sync_cursor(db_, inbox_.id);
    return cursor && *cursor ? (*cursor)->last_error_fr.value_or("") : "<no cursor>";
  }

  void deliver_ana_then_three() {
    for (const auto& [from, subject] : {std::pair{"ana@zerbanix.test", "Ana"},
                                        {"bob@zerbanix.test", "Un"},
                                        {"bob@zerbanix.test", "Deux"},
                                        {"bob@zerbanix.test", "Trois"}})
      ASSERT_TRUE(server_.deliver(mail_from(from, subject)));
  }

  test::TestCertificates certs_;
  test::DovecotServer server_;
  test::ImapCommandProxy proxy_;
  AccountDto account_;
  FolderDto inbox_;
  FolderDto ana_;
};

struct LostMove {
  std::string name;
  Fault fault;
  int lost_tries = 0;    // the tries that lose their connection before the relay heals; 0: it never does
  bool restart = false;  // the program restarts while the move waits
};

void PrintTo(const LostMove& c, std::ostream* out) {
  *out << c.name;
}

class ALostMove : public FolderSyncLostMovesTest, public ::testing::WithParamInterface<LostMove> {
 protected:
  // As though the spacing before the waiting move's next try had passed, or its whole span.
  void let_time_pass(bool whole_span = false) {
    if (whole_span)
      exec(fmt::format("UPDATE rule_moves_waiting SET first_lost_at = first_lost_at - {}",
                       std::chrono::seconds(kRuleMoveRetrySpan).count()));
    exec("UPDATE rule_moves_waiting SET next_try_at = 0 WHERE next_try_at IS NOT NULL");
  }

  void expect_lost(const std::expected<FolderSyncOutcome, FolderSyncFailure>& passed) {
    ASSERT_FALSE(passed);
    EXPECT_TRUE(passed.error().text.starts_with("Connexion perdue pendant le deplacement vers Ana : "))
        << passed.error().text;
  }
};

// The move into "Clients/Ana" loses its connection (cut, or never answered) until the relay heals. The
// first loss is tried again at once; after the second the pass ends past the message, so the next one
// lists the three after it, and the move waits for later passes, which try it again as it comes due
// (a restart in between included). A fault that ends meanwhile ends with the message filed; one that
// lasts the whole span gives the filing up, told on the account for as long as the message stays in
// the inbox, and tried no more.
TEST_P(ALostMove, IsTriedAgainAtLaterPassesUntilItsSpanEnds) {
  const LostMove& c = GetParam();
  proxy_.set_fault("UID MOVE", c.fault);
  deliver_ana_then_three();
  auto heal_after = [&](int tries) {
    if (c.lost_tries == tries) proxy_.set_fault("", Fault::None);
  };

  expect_lost(pass(inbox_));
  heal_after(1);
  auto passed = pass(inbox_);
  if (c.lost_tries != 1) {
    expect_lost(passed);
    passed = pass(inbox_);
    ASSERT_TRUE(passed) << passed.error().text;
    EXPECT_EQ(listed(inbox_), "Avant,Ana,Un,Deux,Trois");
    EXPECT_EQ(sync_problems_text(db_, "acc"), std::nullopt);
    if (c.restart) forget_rule_move(inbox_.id);
    heal_after(2);
    ASSERT_TRUE(pass(inbox_));  // not due yet: nothing tried
    let_time_pass();
    passed = pass(inbox_);
  }
  if (c.lost_tries == 0) {
    expect_lost(passed);
    let_time_pass(true);
    expect_lost(pass(inbox_));
    for (int later = 0; later < 2; ++later) {
      let_time_pass();
      passed = pass(inbox_);
      ASSERT_TRUE(passed) << passed.error().text;
      EXPECT_EQ(folder_text(), "");
      const std::optional<std::string> told = sync_problems_text(db_, "acc");
      EXPECT_TRUE(told && told->starts_with(not_on_server_text("deplacement vers Ana : ")))
          << told.value_or("");
    }
  }
  ASSERT_TRUE(passed) << passed.error().text;
  EXPECT_EQ(folder_text(), "");
  EXPECT_EQ(proxy_.faults_met(), c.lost_tries == 0 ? 4 : c.lost_tries);

  const bool filed = c.lost_tries != 0;
  const std::vector<std::string> inbox =
      filed ? std::vector<std::string>{"Avant", "Un", "Deux", "Trois"}
            : std::vector<std::string>{"Avant", "Ana", "Un", "Deux", "Trois"};
  const std::vector<std::string> in_ana =
      filed ? std::vector<std::string>{"Ana"} : std::vector<std::string>{};
  EXPECT_EQ(listed(inbox_), fmt::format("{}", fmt::join(inbox, ",")));
  EXPECT_EQ(listed(ana_), fmt::format("{}", fmt::join(in_ana, ",")));
  EXPECT_EQ(on_server("INBOX"), inbox);
  EXPECT_EQ(on_server("Clients/Ana"), in_ana);
  if (filed) {
    EXPECT_EQ(sync_problems_text(db_, "acc"), std::nullopt);
    return;
  }

  // The user files the message: nothing is held back any more.
  const auto ana = message_id_at(db_, inbox_.id, uid_validity(), 2);
  ASSERT_TRUE(ana && *ana);
  ASSERT_TRUE(move_message_local(db_, {**ana}, ana_.id));
  EXPECT_EQ(sync_problems_text(db_, "acc"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Moves, ALostMove,
                         ::testing::Values(LostMove{"short_outage", Fault::Cut, 1},
                                           LostMove{"cut_twice", Fault::Cut, 2},
                                           LostMove{"cut_twice_then_a_restart", Fault::Cut, 2, true},
                                           LostMove{"cut", Fault::Cut}, LostMove{"held", Fault::Hold}),
                         [](const ::testing::TestParamInfo<LostMove>& param) { return param.param.name; });

class AMoveMadeBeforeTheCut : public FolderSyncLostMovesTest, public ::testing::WithParamInterface<bool> {};

// The server moved the message, then the connection went before its answer: the next pass finds the
// inbox no longer holds it and files the local record where the rule asked, where the rule's folder's
// own pass then finds it (one record, with its server position, read as the rule made it); further
// passes keep it there. So too when the program restarted in between, forgetting the move in doubt.
TEST_P(AMoveMadeBeforeTheCut, IsFollowedLocally) {
  proxy_.set_fault("UID MOVE", Fault::CutAfterAnswer);
  deliver_ana_then_three();
  ASSERT_FALSE(pass(inbox_));
  EXPECT_EQ(proxy_.faults_met(), 1);
  EXPECT_EQ(on_server("Clients/Ana"), std::vector<std::string>{"Ana"});
  if (GetParam()) forget_rule_move(inbox_.id);  // all a restart loses

  proxy_.set_fault("", Fault::None);
  for (const FolderDto* folder : {&inbox_, &ana_, &inbox_}) {
    auto again = pass(*folder);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(listed(inbox_), "Avant,Un,Deux,Trois");
    EXPECT_EQ(listed(ana_), "Ana");
  }
  EXPECT_GT(
      scalar(fmt::format("SELECT imap_uid FROM messages WHERE folder_id = '{}' AND is_unread = 0", ana_.id)),
      0);
  EXPECT_EQ(on_server("INBOX"), (std::vector<std::string>{"Avant", "Un", "Deux", "Trois"}));
}

INSTANTIATE_TEST_SUITE_P(Moves, AMoveMadeBeforeTheCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "after_a_restart" : "in_one_run";
                         });

// A second loss that comes once the span is over (a long outage between the two tries, a computer
// asleep) gives the filing up at once, told as any given up; once the user deletes the rule that filed
// it, it is told no more, and the message stays in the inbox.
TEST_F(FolderSyncLostMovesTest, ASecondLossPastTheSpanIsToldUntilItsRuleGoes) {
  proxy_.set_fault("UID MOVE", Fault::Cut);
  deliver_ana_then_three();
  ASSERT_FALSE(pass(inbox_));
  const std::optional<RuleMoveInDoubt> first = rule_move_in_doubt(inbox_.id);
  ASSERT_TRUE(first);
  forget_rule_move(inbox_.id);
  const std::int64_t long_ago = core::now_unix() - std::chrono::seconds(kRuleMoveRetrySpan).count() - 1;
  (void)note_lost_rule_move(inbox_.id, *first, long_ago);
  ASSERT_FALSE(pass(inbox_));
  ASSERT_TRUE(pass(inbox_));
  const std::optional<std::string> told = sync_problems_text(db_, "acc");
  EXPECT_TRUE(told && told->starts_with(not_on_server_text("deplacement vers Ana : "))) << told.value_or("");
  EXPECT_EQ(proxy_.faults_met(), 2);

  const auto rules = list_rules(db_, "acc");
  ASSERT_TRUE(rules && rules->size() == 1);
  ASSERT_TRUE(delete_rule(db_, rules->front().id));
  ASSERT_TRUE(pass(inbox_));
  EXPECT_EQ(sync_problems_text(db_, "acc"), std::nullopt);
  EXPECT_EQ(proxy_.faults_met(), 2);
  EXPECT_EQ(listed(inbox_), "Avant,Ana,Un,Deux,Trois");
}

// The ordinary paths beside them: a hundred messages at once filed into a folder three levels down,
// read and starred there on the server; a rule into a folder the server no longer holds is told, its
// message kept in the inbox, and the pass goes on.
TEST_F(FolderSyncLostMovesTest, RulesIntoHealthyFoldersFileAndOneIntoAMissingFolderIsTold) {
  ImapSession setup = connect(server_.implicit_tls_port());
  ASSERT_TRUE(setup.create("A/B/C", kImapCommandLimit));
  const FolderDto deep = *upsert_folder(db_, "acc", "A/B/C", "C", "/", "custom", "[]");
  const FolderDto missing = *upsert_folder(db_, "acc", "Disparu", "Disparu", "/", "custom", "[]");
  ASSERT_TRUE(upsert_rule(
      db_, std::nullopt, std::string("acc"), "Cleo", 2, true, "all", {{"from_email", "contains", "cleo@"}},
      {{"move_folder", deep.id}, {"mark_read", std::nullopt}, {"mark_starred", std::nullopt}}, false));
  ASSERT_TRUE(upsert_rule(db_, std::nullopt, std::string("acc"), "Dan", 3, true, "all",
                          {{"from_email", "contains", "dan@"}}, {{"move_folder", missing.id}}, false));
  constexpr int kMany = 100;
  for (int n = 1; n <= kMany; ++n)
    server_.deliver_to_inbox_maildir(mail_from("cleo@zerbanix.test", fmt::format("C{}", n)));
  server_.deliver_to_inbox_maildir(mail_from("dan@zerbanix.test", "Dan"));
  server_.deliver_to_inbox_maildir(mail_from("bob@zerbanix.test", "Apres"));

  auto filed = pass(inbox_);
  ASSERT_TRUE(filed) << filed.error().text;
  EXPECT_EQ(filed->new_uids.size(), kMany + 2u);
  EXPECT_TRUE(folder_text().starts_with(not_on_server_text("deplacement vers Disparu : "))) << folder_text();
  EXPECT_EQ(listed(inbox_), "Avant,Dan,Apres");
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM messages WHERE folder_id = '{}' AND is_unread = 0 "
                               "AND is_starred = 1",
                               deep.id)),
            kMany);
  EXPECT_EQ(on_server("INBOX"), (std::vector<std::string>{"Avant", "Dan", "Apres"}));
  EXPECT_EQ(on_server("A/B/C").size(), std::size_t{kMany});
  EXPECT_EQ(read_and_starred_on_server("A/B/C"), std::size_t{kMany});
  EXPECT_EQ(proxy_.faults_met(), 0);
}

}  // namespace
}  // namespace zx::mail
