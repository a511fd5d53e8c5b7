// Look-ups by Message-ID against scripted servers: told a group at a time, ids in UTF-8 sought with
// CHARSET and literals, and the ids no search can find told apart from those the server does not hold.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/imap/imap_connect.hpp"
#include "mail/imap/message_id_lookup.hpp"
#include "support/imap_script_server.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::receive;
using test::receive_any;
using test::send;
using Steps = std::vector<test::ImapScriptStep>;

constexpr milliseconds kLimit = 5s;

// A FETCH of one message's Message-ID header, as a server answers the look-up's.
std::string fetched(std::uint32_t uid, std::string_view id) {
  const std::string header = fmt::format("Message-ID: {}\r\n\r\n", id);
  return fmt::format("* {} FETCH (UID {} BODY[HEADER.FIELDS (MESSAGE-ID)] {{{}}}\r\n{})\r\n", uid, uid,
                     header.size(), header);
}

Steps then(Steps first, const Steps& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

class MessageIdLookupScriptTest : public ::testing::Test {
 protected:
  MessageIdLookupScriptTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {}

  ImapSession connect(std::string_view capabilities, const Steps& steps) {
    const Steps login = {send(fmt::format("* OK [CAPABILITY IMAP4rev1 {}] ready\r\n", capabilities)),
                         receive("LOGIN"), send("{tag} OK logged in\r\n")};
    server_ = std::make_unique<test::ImapScriptServer>(then(login, steps), &certs_, true);
    ImapConnectOptions options;
    options.ca_file = certs_.ca_file.string();
    options.limits.inactivity = 2s;
    auto session = imap_connect("localhost", server_->port(), core::ConnectionSecurity::ImplicitTls,
                                PasswordLogin{"me", core::SecretString("pw")}, options);
    if (!session) throw std::runtime_error(session.error().message);
    return std::move(*session);
  }

  std::vector<std::string> commands() const {
    EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
    return server_->commands_after_login();
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  std::unique_ptr<test::ImapScriptServer> server_;
};

std::vector<std::string> ids_numbered(int count, std::string_view pattern) {
  std::vector<std::string> ids;
  for (int n = 0; n < count; ++n) ids.push_back(fmt::format(fmt::runtime(pattern), n));
  return ids;
}

// What a group's answer taught reaches the caller before the next group is asked: a session lost on the
// second group leaves the first one's answers told, keyed as the caller gave the ids, and the groups after
// it told not known without a word sent.
TEST_F(MessageIdLookupScriptTest, EachGroupIsToldBeforeTheNextIsAsked) {
  // Three groups: ids sorted in their one form, a hundred a group.
  const std::vector<std::string> ids = ids_numbered(250, "{}@x");
  auto session = connect("", {receive("UID SEARCH OR"), send("* SEARCH 7\r\n{tag} OK done\r\n"),
                              receive("UID FETCH 7"), send(fetched(7, "<0@x>") + "{tag} OK done\r\n"),
                              receive("UID SEARCH OR"), test::close_connection()});
  struct Told {
    MessageIdHits hits;
    std::size_t commands_then = 0;
  };
  std::vector<Told> told;
  const MessageIdHits all = look_up_message_ids(session, ids, kLimit, [&](const MessageIdHits& group) {
    told.push_back({group, server_->commands_after_login().size()});
  });
  ASSERT_EQ(told.size(), 3u);
  // The first group, told once its search and fetch were answered and before the second search went.
  EXPECT_EQ(told[0].commands_then, 2u);
  EXPECT_EQ(told[0].hits.uids.size(), 100u);
  EXPECT_EQ(told[0].hits.uids.at("0@x"), std::vector<std::uint32_t>{7});
  EXPECT_TRUE(told[0].hits.not_known.empty());
  // The second, lost on its search; the third, never asked.
  EXPECT_TRUE(told[1].hits.uids.empty());
  EXPECT_EQ(told[1].hits.not_known.size(), 100u);
  EXPECT_EQ(told[1].hits.lost_on.size(), 100u);
  EXPECT_TRUE(told[2].hits.uids.empty());
  EXPECT_EQ(told[2].hits.not_known.size(), 50u);
  EXPECT_TRUE(told[2].hits.lost_on.empty());
  EXPECT_EQ(commands().size(), 3u);
  // The answer is every group's together.
  EXPECT_EQ(all.uids.size(), 100u);
  EXPECT_EQ(all.not_known.size(), 150u);
  EXPECT_EQ(all.lost_on.size(), 100u);
}

// A search refused with a word that says try again is asked again in halves only while a half is answered:
// one id the server cannot search now leaves only itself unknown, while a server refusing every search for a
// moment is asked a search a halving, not one an id.
TEST_F(MessageIdLookupScriptTest, ASearchRefusedForAMomentIsSplitOnlyWhileAHalfIsAnswered) {
  const std::vector<std::string> ids = ids_numbered(8, "{}@x");
  const std::string refused = "{tag} NO [UNAVAILABLE] Try again later\r\n";
  const std::string none = "* SEARCH\r\n{tag} OK done\r\n";
  struct Case {
    std::string name;
    Steps answers;
    std::size_t searches;
    std::vector<std::string> not_known;
  };
  const std::vector<Case> cases = {
      // 0-7, 0-3, 0-1, 0, then 1, 2-3 and 4-7 each once as a whole; the connection stays.
      {"every search refused",
       {receive("UID SEARCH"), send(refused), receive("UID SEARCH"), send(refused), receive("UID SEARCH"),
        send(refused), receive("UID SEARCH"), send(refused), receive("UID SEARCH"), send(refused),
        receive("UID SEARCH"), send(refused), receive("UID SEARCH"), send(refused), receive("NOOP"),
        send("{tag} OK\r\n")},
       7,
       ids},
      // Only the searches that name "6@x" refused: 8, then 0-3 answered, 4-7 refused, 4-5 answered, 6-7
      // refused, 6 refused, 7 answered.
      {"one id refused",
       {receive("UID SEARCH"), send(refused), receive("UID SEARCH"), send(none), receive("UID SEARCH"),
        send(refused), receive("UID SEARCH"), send(none), receive("UID SEARCH"), send(refused),
        receive("UID SEARCH"), send(refused), receive("UID SEARCH"), send(none), receive("NOOP"),
        send("{tag} OK\r\n")},
       7,
       {"6@x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = connect("", c.answers);
    const MessageIdHits hits = look_up_message_ids(session, ids, kLimit);
    std::vector<std::string> not_known;
    for (const auto& [id, failure] : hits.not_known) not_known.push_back(id);
    EXPECT_EQ(not_known, c.not_known);
    EXPECT_EQ(hits.uids.size(), ids.size() - c.not_known.size());
    EXPECT_TRUE(session.noop(kLimit)) << "the session should stay usable";
    EXPECT_EQ(commands().size(), c.searches + 1);
  }
}

// A caller that lets other work go first stops the look-up between two groups: the groups after the one
// answered are asked nothing and told nowhere, and the session stays as it was, ready for that work.
TEST_F(MessageIdLookupScriptTest, ACallerMayStopBetweenTwoGroups) {
  const std::vector<std::string> ids = ids_numbered(250, "{}@x");
  auto session = connect("", {receive("UID SEARCH OR"), send("* SEARCH\r\n{tag} OK done\r\n"),
                              receive("NOOP"), send("{tag} OK\r\n")});
  std::vector<MessageIdHits> told;
  int asked = 0;
  const MessageIdHits all = look_up_message_ids(
      session, ids, kLimit, [&](const MessageIdHits& group) { told.push_back(group); },
      [&] {
        ++asked;
        return false;
      });
  ASSERT_TRUE(session.noop(1s));
  EXPECT_EQ(commands().size(), 2u);
  EXPECT_EQ(asked, 1) << "asked before the second group only";
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].uids.size(), 100u);
  EXPECT_EQ(all.uids.size(), 100u);
  EXPECT_TRUE(all.not_known.empty());
}

// An id with UTF-8 bytes goes in a search of its own with CHARSET UTF-8, as a literal: synchronising,
// or sent straight on where the server offers LITERAL+. The ASCII ids keep their plain search.
TEST_F(MessageIdLookupScriptTest, AnIdInUtf8IsSoughtWithCharsetAndALiteral) {
  const std::string utf8 = "<r\xc3\xa9sum\xc3\xa9@x>";  // 12 bytes
  struct Case {
    const char* name;
    std::string capabilities;
    Steps literal;
  };
  const std::vector<Case> cases = {
      {"synchronising",
       "",
       {receive("UID SEARCH CHARSET UTF-8 HEADER Message-ID {12}"), send("+ go ahead\r\n"), receive(utf8)}},
      {"LITERAL+", "LITERAL+", {receive("UID SEARCH CHARSET UTF-8 HEADER Message-ID {12+}"), receive(utf8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = connect(
        c.capabilities,
        then(then({receive("UID SEARCH HEADER Message-ID \"<a@x>\""), send("* SEARCH\r\n{tag} OK done\r\n")},
                  c.literal),
             {send("* SEARCH 4 5\r\n{tag} OK done\r\n"), receive("UID FETCH 4,5"),
              // 5 differs in case only: HEADER matches it, the look-up does not take it.
              send(fetched(4, utf8) + fetched(5, "<R\xc3\xa9SUM\xc3\xa9@x>") + "{tag} OK done\r\n")}));
    const std::vector<std::string> ids = {"<a@x>", utf8};
    const MessageIdHits hits = look_up_message_ids(session, ids, kLimit);
    EXPECT_EQ(hits.uids.at("<a@x>"), std::vector<std::uint32_t>{});
    EXPECT_EQ(hits.uids.at(utf8), std::vector<std::uint32_t>{4});
    EXPECT_TRUE(hits.not_known.empty());
    EXPECT_TRUE(hits.cannot_be_sought.empty());
    EXPECT_EQ(commands().size(), 4u);
  }
}

// An id no search can send is told apart, first and alone, with nothing asked of the server for it.
TEST_F(MessageIdLookupScriptTest, AnIdThatCannotBeSentIsToldApartWithoutAWordSent) {
  const std::map<std::string, std::string> why = {
      {"", "Message-ID vide"},
      {"<" + std::string(998, 'a') + ">", "Message-ID trop long"},
      {"<a\tb\xc3\xa9@x>", "Message-ID avec un caractere de controle"},
      {"<caf\xe9@x>", "Message-ID dont les octets ne sont ni ASCII ni UTF-8"},
  };
  std::vector<std::string> ids;
  for (const auto& [id, reason] : why) ids.push_back(id);
  auto session = connect("", {receive("NOOP"), send("{tag} OK\r\n")});
  std::vector<MessageIdHits> told;
  const MessageIdHits hits =
      look_up_message_ids(session, ids, kLimit, [&](const MessageIdHits& group) { told.push_back(group); });
  ASSERT_TRUE(session.noop(1s));
  EXPECT_EQ(commands(), std::vector<std::string>{"NOOP"});
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].cannot_be_sought, why);
  EXPECT_EQ(hits.cannot_be_sought, why);
  // Looked up as before by the callers that read only `uids`: no UID.
  for (const std::string& id : ids) EXPECT_EQ(hits.uids.at(id), std::vector<std::uint32_t>{});
  EXPECT_TRUE(hits.not_known.empty());
}

// NO [BADCHARSET] says the server does not search in UTF-8 at all: every id in UTF-8 cannot be sought, the
// group is not split, and the groups after it are not asked. Any other refusal leaves the id not known.
TEST_F(MessageIdLookupScriptTest, ASearchInUtf8RefusedForItsCharsetIsToldCannotBeSought) {
  const std::vector<std::string> ids = ids_numbered(150, "<\xc3\xa9{}@x>");
  Steps refused = {receive("UID SEARCH CHARSET UTF-8 OR")};
  for (int line = 0; line < 100; ++line) refused.push_back(receive_any());
  refused.push_back(send("{tag} NO [BADCHARSET (US-ASCII)] Unknown charset\r\n"));
  refused.insert(refused.end(), {receive("NOOP"), send("{tag} OK\r\n")});
  auto session = connect("LITERAL+", refused);
  const MessageIdHits hits = look_up_message_ids(session, ids, kLimit);
  ASSERT_TRUE(session.noop(1s));
  EXPECT_EQ(commands().size(), 101u + 1u);  // one search and its literals' lines, then the NOOP
  EXPECT_EQ(hits.cannot_be_sought.size(), 150u);
  EXPECT_EQ(hits.cannot_be_sought.at(ids.back()),
            "le serveur ne cherche pas en UTF-8 : refus du serveur (NO) : [BADCHARSET (US-ASCII)] Unknown "
            "charset");
  EXPECT_TRUE(hits.not_known.empty());

  const std::vector<std::string> one = {"<\xc3\xa9@x>"};
  session = connect("LITERAL+", {receive("UID SEARCH CHARSET UTF-8"), receive_any(),
                                 send("{tag} NO [SERVERBUG] Internal error\r\n")});
  const MessageIdHits passing = look_up_message_ids(session, one, kLimit);
  EXPECT_EQ(passing.not_known.count(one[0]), 1u);
  EXPECT_TRUE(passing.cannot_be_sought.empty());
}

// The message parser keeps a header of Latin-1 bytes in UTF-8, and a server holding those bytes never
// matches them in a UTF-8 search: an id whose characters could all come from Latin-1, found nowhere,
// cannot be sought; one with a character beyond Latin-1 could only have been UTF-8, and not found is
// not there.
TEST_F(MessageIdLookupScriptTest, AnIdInUtf8FoundNowhereIsNotThereOnlyWhenItCannotBeLatin1) {
  const std::string latin = "<caf\xc3\xa9@x>";
  const std::string beyond = "<\xe6\x97\xa5\xe6\x9c\xac@x>";
  auto session = connect("LITERAL+", {receive("UID SEARCH CHARSET UTF-8 OR"), receive_any(), receive_any(),
                                      send("* SEARCH\r\n{tag} OK done\r\n")});
  const std::vector<std::string> ids = {latin, beyond};
  const MessageIdHits hits = look_up_message_ids(session, ids, kLimit);
  EXPECT_EQ(hits.uids.at(latin), std::vector<std::uint32_t>{});
  EXPECT_EQ(hits.uids.at(beyond), std::vector<std::uint32_t>{});
  EXPECT_EQ(hits.cannot_be_sought.count(latin), 1u);
  EXPECT_EQ(hits.cannot_be_sought.count(beyond), 0u);
  EXPECT_EQ(commands().size(), 3u);
}

}  // namespace
}  // namespace zx::mail
