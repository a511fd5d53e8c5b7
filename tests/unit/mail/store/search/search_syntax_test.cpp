/*
 * Checks the SQL that search texts and mailbox views turn into, without running it. A text is
 * parsed into words and tokens such as from: or is:, the words become an FTS5 MATCH expression,
 * and both end in a WHERE condition with bound values. Views and their filters produce the same
 * kind of condition by a separate function. Conditions are compared as whole strings, and values
 * in order, because each value binds to the question mark at its position.
 */
#include <gtest/gtest.h>

#include "mail/store/search/fts_match.hpp"
#include "mail/store/search/search_query.hpp"
#include "mail/store/search/search_where.hpp"
#include "mail/store/view_where.hpp"

namespace zx::mail {
namespace {

constexpr std::int64_t k20240301 = 1709251200;  // 2024-03-01T00:00:00Z

// What a search text becomes: the MATCH expression and the WHERE condition with its bound values.
struct Produced {
  std::optional<std::string> match;
  std::string where;
  std::vector<SqlValue> values;
};

// Runs the same steps for every table row. The match is handed on to search_where, and when no
// usable word remains it is empty and no MATCH condition appears.
Produced produce(std::string_view text, std::string_view filter = "all",
                 std::optional<std::string> account = std::nullopt) {
  const SearchQuery query = parse_search_query(text);
  const auto match = build_fts_match(query.terms);
  const SqlWhere where = search_where(query, match, account, std::nullopt, filter);
  return {match, where.text(), where.values};
}

TEST(SearchSyntax, TableOfInputsAndTheQueryTheyProduce) {
  using V = std::vector<SqlValue>;
  // One from: value is looked for in the address and in the display name, so it is bound twice. It
  // is lower-cased to suit the LOWER() on the columns.
  const std::string from_like =
      "(LOWER(m.from_email) LIKE ? ESCAPE '\\' OR LOWER(m.from_name) LIKE ? ESCAPE '\\')";
  struct Case {
    std::string text, filter;
    Produced expected;
  };
  // Conditions come in a fixed order, not in the order typed: the match first, then people, then
  // flags, then dates. A token and a filter asking for the same thing give one condition, not two.
  // An is: token with an unknown word remains a search word. The day named by before: is included,
  // since 86399 seconds are added to reach its last second, and the value 50%_x\y is bound as
  // 50\%\_x\\y between two wildcards.
  const Case cases[] = {
      {"", "all", {std::nullopt, "1=1", {}}},
      {"facture Mars",
       "all",
       {"\"facture\"* AND \"Mars\"*", "messages_fts MATCH ?", V{"\"facture\"* AND \"Mars\"*"}}},
      {"FROM:Boutique", "all", {std::nullopt, from_like, V{"%boutique%", "%boutique%"}}},
      {"from:\"Dupont\"", "all", {std::nullopt, from_like, V{"%dupont%", "%dupont%"}}},
      {"from: to:", "all", {std::nullopt, "1=1", {}}},  // tokens without a value are dropped
      {"to:a@b.ch", "all", {std::nullopt, "LOWER(m.to_text) LIKE ? ESCAPE '\\'", V{"%a@b.ch%"}}},
      // LIKE wildcards and the escape character in a value match themselves.
      {"to:50%_x\\y", "all", {std::nullopt, "LOWER(m.to_text) LIKE ? ESCAPE '\\'", V{"%50\\%\\_x\\\\y%"}}},
      {"after:2024-03-01", "all", {std::nullopt, "m.received_at >= ?", V{k20240301}}},
      {"before:2024-03-01", "all", {std::nullopt, "m.received_at <= ?", V{k20240301 + 86399}}},
      {"after:01.03.2024", "all", {std::nullopt, "1=1", {}}},  // unreadable date: dropped, not a word
      {"is:draft", "all", {"\"is:draft\"*", "messages_fts MATCH ?", V{"\"is:draft\"*"}}},
      {"is:read IS:UNREAD", "all", {std::nullopt, "m.is_unread = 1", {}}},  // the last one holds
      {"is:read", "unread", {std::nullopt, "m.is_unread = 0", {}}},         // token overrides filter
      {"", "unread", {std::nullopt, "m.is_unread = 1", {}}},
      {"has:attachment", "attachments", {std::nullopt, "m.has_attachments = 1", {}}},
      {"is:starred", "starred", {std::nullopt, "m.is_starred = 1", {}}},
      {"is:pinned has:attachments", "all", {std::nullopt, "m.has_attachments = 1 AND m.is_pinned = 1", {}}},
      {"\"\"", "all", {std::nullopt, "1=1", {}}},  // only quotes: dropped
      {"ab\"cd", "all", {"\"abcd\"*", "messages_fts MATCH ?", V{"\"abcd\"*"}}},
      // A word without any token character would make an empty phrase that matches nothing.
      {"facture ? !", "all", {"\"facture\"*", "messages_fts MATCH ?", V{"\"facture\"*"}}},
      {"?", "all", {std::nullopt, "1=1", {}}},
      {"jean-marc@exemple.ch Zürich",
       "all",
       {"\"jean-marc@exemple.ch\"* AND \"Zürich\"*", "messages_fts MATCH ?",
        V{"\"jean-marc@exemple.ch\"* AND \"Zürich\"*"}}},
      {"rapport from:x after:2024-03-01 is:unread",
       "starred",
       {"\"rapport\"*",
        "messages_fts MATCH ? AND " + from_like +
            " AND m.is_unread = 1 AND m.is_starred = 1 AND m.received_at >= ?",
        V{"\"rapport\"*", "%x%", "%x%", k20240301}}},
  };
  for (const auto& c : cases) {
    const Produced got = produce(c.text, c.filter);
    EXPECT_EQ(got.match, c.expected.match) << c.text;
    EXPECT_EQ(got.where, c.expected.where) << c.text;
    EXPECT_EQ(got.values, c.expected.values) << c.text;
  }
}

TEST(SearchSyntax, AccountScopeComesRightAfterTheMatch) {
  const Produced got = produce("x from:y", "all", "acc-1");
  // The account id sits between the match and the two from: values. Its condition must stand at
  // the same place in the text, or the values would bind to the wrong question marks.
  EXPECT_EQ(got.values, (std::vector<SqlValue>{"\"x\"*", "acc-1", "%y%", "%y%"}));
}

TEST(SearchSyntax, ParserKeepsCaseOfWordsAndSplitsAtUnicodeWhiteSpace) {
  // The no-break space and the ideographic space separate words just as the tab does. The control
  // character \x01 does not: it is dropped, and "x" and "y" join into "xy".
  const SearchQuery q = parse_search_query("  Été\u00A0Facture\u3000from:A from:B\tx\x01y ");
  EXPECT_EQ(q.terms, (std::vector<std::string>{"Été", "Facture", "xy"}));
  EXPECT_EQ(q.from, "b");  // lower case, the second one replaces the first
}

TEST(SearchSyntax, CalendarDays) {
  EXPECT_EQ(parse_calendar_day("1970-01-01"), 0);
  // Exactly one day, 86400 seconds, before k20240301.
  EXPECT_EQ(parse_calendar_day("2024-2-29"), 1709164800);  // leap day, one-digit month
  // Refused are days and months that do not exist, 29 February in a common year, a two-digit year,
  // text after the date and other separators. Nothing is rolled over into the next month.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-03-32", "24-03-01", "2024-03-01x",
                          "2024/03/01", "", "-"}) {
    EXPECT_EQ(parse_calendar_day(bad), std::nullopt) << bad;
  }
}

// The conditions use the aliases m for messages and f for folders, so a query that takes them in
// must provide both.
TEST(MessageViewWhere, ViewsAndFilters) {
  using V = std::vector<SqlValue>;
  const std::optional<std::string> acc = "acc-1", fol = "fol-1", none;
  struct Case {
    std::string view;
    std::optional<std::string> account, folder;
    std::string filter, where;
    V values;
  };
  // Only the "account" view uses the account id, and only "folder" the folder id; "sent" ignores
  // the account it is given. Without its id, "account" falls back to the inboxes and "folder" to
  // no restriction at all. View and filter are simply joined, so starred with starred repeats the
  // condition. An unknown view means inbox, and an unknown filter adds nothing.
  const Case cases[] = {
      {"unified", acc, fol, "all", "f.special_use = 'inbox'", {}},  // ids ignored
      {"account", acc, fol, "all", "m.account_id = ? AND f.special_use = 'inbox'", V{"acc-1"}},
      {"account", none, fol, "", "f.special_use = 'inbox'", {}},
      {"folder", acc, fol, "unread", "m.folder_id = ? AND m.is_unread = 1", V{"fol-1"}},
      {"folder", none, none, "all", "1=1", {}},
      {"starred", none, none, "starred", "m.is_starred = 1 AND m.is_starred = 1", {}},
      {"sent", acc, none, "attachments", "f.special_use = 'sent' AND m.has_attachments = 1", {}},
      {"drafts", none, none, "all", "f.special_use = 'drafts'", {}},
      {"archive", none, none, "all", "f.special_use = 'archive'", {}},
      {"junk", none, none, "all", "f.special_use = 'junk'", {}},
      {"trash", none, none, "all", "f.special_use = 'trash'", {}},
      {"inbox", none, none, "all", "f.special_use = 'inbox'", {}},
      {"", none, none, "all", "f.special_use = 'inbox'", {}},
      {"Trash", none, none, "Unread", "f.special_use = 'inbox'", {}},  // names are case-sensitive
  };
  for (const auto& c : cases) {
    const SqlWhere where = message_view_where(c.view, c.account, c.folder, c.filter);
    EXPECT_EQ(where.text(), c.where) << c.view << "/" << c.filter;
    EXPECT_EQ(where.values, c.values) << c.view << "/" << c.filter;
  }
}

}  // namespace
}  // namespace zx::mail
