/*
 * Checks how signatures are kept in the fixture's database: which ones hold the default for new
 * messages and for replies, how input values are normalised, and what listing and deletion return.
 * The tests write through save(), or call upsert_signature directly where a failure is expected,
 * then read the rows back with defaults() or list_signatures. A scope is one account, or the
 * shared signatures that have no account, and the two defaults are tracked apart within it.
 */
#include "mail/store/signatures_store.hpp"

#include <gtest/gtest.h>

#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

// Stands in for the mail sanitiser: marks what it was given, so the test sees it was applied.
std::string fake_sanitize(std::string_view html) {
  return "[clean]" + std::string(html);
}

class SignaturesStore : public test::MailDbFixture {
 protected:
  // Both accounts must exist first: a signature naming an unknown account is refused by the
  // foreign key.
  void SetUp() override {
    add_account("a1", "a1@example.org");
    add_account("a2", "a2@example.org");
  }

  SignatureDto save(std::optional<std::string> id, std::optional<std::string> account, std::string name,
                    bool default_new = false, bool default_reply = false) {
    SignatureInput in;
    in.id = std::move(id);
    in.account_id = std::move(account);
    in.name = std::move(name);
    in.body_html = "<p>x</p>";
    in.body_text = " x ";
    in.is_default_new = default_new;
    in.is_default_reply = default_reply;
    auto saved = upsert_signature(db_, in, fake_sanitize);
    // EXPECT, since the ASSERT macros need a function returning void; after a failure the caller
    // goes on with an empty SignatureDto.
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(SignatureDto{});
  }

  // "name:new/reply" for each signature of the database, by name.
  std::vector<std::string> defaults() {
    std::vector<std::string> out;
    auto all = list_signatures(db_, std::nullopt).value();
    std::ranges::sort(all, {}, &SignatureDto::name);
    for (const auto& s : all)
      out.push_back(s.name + ":" + (s.is_default_new ? "N" : "-") + (s.is_default_reply ? "R" : "-"));
    return out;
  }
};

TEST_F(SignaturesStore, ADefaultClearsTheOthersOfItsScopeOnly) {
  const SignatureDto a = save(std::nullopt, "a1", "A", true, true);
  save(std::nullopt, std::nullopt, "Shared", true, true);
  save(std::nullopt, "a2", "Other", true, true);
  EXPECT_EQ(defaults(), (std::vector<std::string>{"A:NR", "Other:NR", "Shared:NR"}));

  // B claims the new-message default alone, so A goes from NR to -R.
  save(std::nullopt, "a1", "B", true, false);
  EXPECT_EQ(defaults(), (std::vector<std::string>{"A:-R", "B:N-", "Other:NR", "Shared:NR"}));

  // A blank account counts as no account, so it is Shared that gives up its R.
  save(std::nullopt, " ", "Shared2", false, true);
  EXPECT_EQ(defaults(), (std::vector<std::string>{"A:-R", "B:N-", "Other:NR", "Shared:N-", "Shared2:-R"}));

  save(a.id, "a1", "A", false, false);  // no flag claimed: nothing cleared
  EXPECT_EQ(defaults(), (std::vector<std::string>{"A:--", "B:N-", "Other:NR", "Shared:N-", "Shared2:-R"}));

  // Other gives up N, the one flag claimed, and keeps R; B keeps its N because A has left a1.
  save(a.id, "a2", "A", true, false);  // moved: the new scope's default is cleared
  EXPECT_EQ(defaults(), (std::vector<std::string>{"A:N-", "B:N-", "Other:-R", "Shared:N-", "Shared2:-R"}));
}

TEST_F(SignaturesStore, AFailedSaveLeavesTheDefaults) {
  save(std::nullopt, "a1", "A", true, true);
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON signatures WHEN NEW.name = 'boom'"
      " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  SignatureInput in;
  in.account_id = "a1";
  in.name = "boom";
  // Claiming both defaults is what gives the test its force: had the clearing of A's flags
  // outlived the failed insert, A would read "--" at the end.
  in.is_default_new = in.is_default_reply = true;
  EXPECT_EQ(upsert_signature(db_, in, fake_sanitize).error(), "refused by test");
  // The new name gets past the trigger, so this second failure comes from the missing account.
  in.name = "B";
  in.account_id = "no-such-account";
  EXPECT_EQ(upsert_signature(db_, in, fake_sanitize).error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(defaults(), (std::vector<std::string>{"A:NR"}));
}

TEST_F(SignaturesStore, SavedValuesAndListing) {
  // A blank id asks for a new one of 36 characters and an empty account makes the signature
  // shared; the name is trimmed, the text body is not.
  const SignatureDto saved = save(" ", "", "  Pro  ", true);
  EXPECT_EQ(saved.id.size(), 36u);
  EXPECT_EQ(saved.account_id, std::nullopt);
  EXPECT_EQ(saved.name, "Pro");
  EXPECT_EQ(saved.body_html, "[clean]<p>x</p>");
  EXPECT_EQ(saved.body_text, " x ");
  EXPECT_EQ(list_signatures(db_, std::nullopt).value(), std::vector<SignatureDto>{saved});

  save("mon-id", "a1", "beta");
  save(std::nullopt, "a1", "Alpha");
  save(std::nullopt, "a2", "autre");
  std::vector<std::string> names;
  const auto listed = list_signatures(db_, "a1").value();
  for (const auto& s : listed) names.push_back(s.name);
  // An account's list takes in the shared signatures and puts them first: Pro comes ahead of
  // Alpha, and a2's "autre" is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Pro", "Alpha", "beta"}));
  EXPECT_EQ(list_signatures(db_, " ").value().size(), 4u);

  EXPECT_TRUE(delete_signature(db_, "mon-id").value());
  EXPECT_FALSE(delete_signature(db_, "mon-id").value());
}

}  // namespace
}  // namespace zx::mail
