/*
 * Checks how contacts are saved, merged, searched, ranked and marked as trusted image senders. A
 * contact can enter by three paths: an explicit save, the recipients of a sent message, or a
 * decision to trust a sender's images. These paths meet on the normalised address, so the tests
 * mix them and check which fields of an existing row survive. The source recorded at creation
 * stays, and sending raises a counter that later influences the order of results.
 */
#include "mail/store/contacts_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

// The account a1 must exist before any test body runs, because contacts refer to it and recording
// recipients for an unknown account fails.
class ContactsStore : public test::MailDbFixture {
 protected:
  void SetUp() override { add_account("a1", "a1@example.org"); }

  // Fills in a source when the test gave none. EXPECT is used because ASSERT can't return from a
  // function with a result; after a failure the caller goes on with a default contact.
  ContactDto save(ContactInput in) {
    if (in.source.empty()) in.source = "manual";
    auto saved = upsert_contact(db_, in);
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(ContactDto{});
  }

  static ContactInput input(std::string email, std::string name = "", std::string company = "") {
    ContactInput in;
    in.email = std::move(email);
    in.display_name = std::move(name);
    in.company = std::move(company);
    return in;
  }

  // A failed query becomes a single marker entry, so the comparison in the test fails and prints
  // the store's error text.
  std::vector<std::string> emails(const StoreResult<std::vector<ContactDto>>& list) {
    std::vector<std::string> out;
    if (!list) return {"<failed: " + list.error() + ">"};
    for (const ContactDto& c : *list) out.push_back(c.email);
    return out;
  }
};

TEST_F(ContactsStore, SaveWithoutIdMergesOnTheNormalAddress) {
  ContactInput first = input("  Anna.Muster@Example.ORG ", " Anna ", "Muster AG");
  first.account_id = "a1";
  first.phone = "044 000 00 00";
  const ContactDto created = save(first);
  EXPECT_EQ(created.email, "anna.muster@example.org");
  EXPECT_EQ(created.display_name, "Anna");
  EXPECT_EQ(created.account_id, "a1");

  // Without an id the address decides: trimmed and lower-cased, it equals the one already stored,
  // so that row is updated and keeps its id, phone and source.
  ContactInput again = input("ANNA.MUSTER@example.org", "", "Muster GmbH");
  again.is_vip = true;
  again.source = "auto_sent";
  const ContactDto merged = save(again);
  EXPECT_EQ(merged.id, created.id);
  EXPECT_EQ(merged.display_name, "Anna");    // an empty name keeps the old one
  EXPECT_EQ(merged.company, "Muster GmbH");  // a non-empty one wins
  EXPECT_EQ(merged.phone, "044 000 00 00");
  EXPECT_EQ(merged.source, "manual");
  EXPECT_TRUE(merged.is_vip);
  EXPECT_EQ(scalar("SELECT count(*) FROM contacts"), 1);

  // Both inputs are refused, one blank after trimming and one without an at sign. They bypass
  // save(), which would report the expected error as a test failure.
  EXPECT_EQ(upsert_contact(db_, input("  ")).error(), "Adresse e-mail du contact invalide.");
  EXPECT_EQ(upsert_contact(db_, input("anna")).error(), "Adresse e-mail du contact invalide.");
}

TEST_F(ContactsStore, SaveWithIdReplacesOrInserts) {
  ContactInput first = input("b@x.ch", "Bob", "Bob SA");
  first.account_id = "a1";
  const ContactDto bob = save(first);

  // With a known id the row is replaced, even its address, and empty texts overwrite. The account
  // and source are kept all the same.
  ContactInput edit = input("B2@x.ch");
  edit.id = bob.id;
  edit.source = "auto_received";
  const ContactDto edited = save(edit);
  EXPECT_EQ(edited.email, "b2@x.ch");
  EXPECT_EQ(edited.display_name, "");  // empty texts replace
  EXPECT_EQ(edited.company, "");
  EXPECT_EQ(edited.source, "manual");
  EXPECT_EQ(edited.account_id, "a1");

  // Neither the id nor the address is known, so a new row is inserted under the caller's id.
  ContactInput chosen = input("c@x.ch");
  chosen.id = "mon-id";
  EXPECT_EQ(save(chosen).id, "mon-id");

  // The id is unknown but the address is stored, so the row found by address is updated. It keeps
  // mon-id, and autre-id is dropped.
  ContactInput unknown_id_known_address = input("c@x.ch", "Carla");
  unknown_id_known_address.id = "autre-id";
  const ContactDto carla = save(unknown_id_known_address);
  EXPECT_EQ(carla.id, "mon-id");
  EXPECT_EQ(carla.display_name, "Carla");

  // Here the id names one row and the address belongs to another, bob's. The two are not merged;
  // the UNIQUE constraint refuses the update.
  ContactInput clash = input("b2@x.ch");
  clash.id = "mon-id";
  EXPECT_EQ(upsert_contact(db_, clash).error(), "UNIQUE constraint failed: contacts.email");

  EXPECT_TRUE(delete_contact(db_, "mon-id").value());
  EXPECT_FALSE(delete_contact(db_, "mon-id").value());
}

TEST_F(ContactsStore, SearchRanksLimitsAndTakesTheQueryLiterally) {
  // Two-digit numbers give user00 to user59. With the three contacts below, the table holds 63
  // rows.
  for (int i = 0; i < 60; ++i) save(input(fmt::format("user{:02}@x.ch", i)));
  save(input("dora@y.ch", "Dora", "Kelvo Treuhand"));
  save(input("d_a@y.ch"));
  save(input("100%@y.ch"));
  record_sent_contacts(db_, "a1", {{"", "user07@x.ch"}});

  // The limit is held between 1 and 50: 0 still returns one row, and 51 returns 50 of the 60
  // matches.
  EXPECT_EQ(search_contacts(db_, "user", 0).value().size(), 1u);
  EXPECT_EQ(search_contacts(db_, "user", 51).value().size(), 50u);
  EXPECT_EQ(list_contacts(db_, std::string(" user ")).value().size(), 50u);
  // Without a query the cap of 50 does not apply, so all 63 rows come back.
  EXPECT_EQ(list_contacts(db_, std::nullopt).value().size(), 63u);
  EXPECT_EQ(search_contacts(db_, "user", 3).value().front().email, "user07@x.ch");  // sent to: ranked first
  EXPECT_EQ(emails(search_contacts(db_, " treuhand ", 10)), std::vector<std::string>{"dora@y.ch"});
  EXPECT_EQ(emails(search_contacts(db_, "d_a", 10)), std::vector<std::string>{"d_a@y.ch"});
  EXPECT_EQ(emails(search_contacts(db_, "100%", 10)), std::vector<std::string>{"100%@y.ch"});
  // As a LIKE wildcard, % would let this match user00 and its neighbours. Taken literally, it
  // matches nothing.
  EXPECT_TRUE(search_contacts(db_, "u%r", 10).value().empty());
  EXPECT_TRUE(search_contacts(db_, "\\", 10).value().empty());
}

TEST_F(ContactsStore, ListOrdersVipsThenSendsThenName) {
  ContactInput vip = input("z@x.ch", "Zoe");
  vip.is_vip = true;
  save(vip);
  save(input("b@x.ch", "bruno"));
  save(input("a@x.ch", "Albert"));
  save(input("s@x.ch", "Sent"));
  record_sent_contacts(db_, "a1", {{"", "s@x.ch"}});
  // A query that is blank after trimming lists the contacts as if none had been given. The VIP
  // comes first although never sent to, then the contact with a send, then Albert before bruno
  // although saved later.
  EXPECT_EQ(emails(list_contacts(db_, std::string("  "))),
            (std::vector<std::string>{"z@x.ch", "s@x.ch", "a@x.ch", "b@x.ch"}));
}

TEST_F(ContactsStore, SentRecipientsAreCounted) {
  save(input("known@x.ch"));
  ASSERT_TRUE(record_sent_contacts(
      db_, "a1",
      {{" Known Name ", "Known@x.ch"}, {"New", "new@x.ch"}, {"Nobody", "no-at-sign"}, {"", "new@x.ch"}}));
  const auto all = list_contacts(db_, std::nullopt).value();
  ASSERT_EQ(all.size(), 2u);
  const ContactDto& added = all[0].email == "new@x.ch" ? all[0] : all[1];
  const ContactDto& known = all[0].email == "new@x.ch" ? all[1] : all[0];
  EXPECT_EQ(added.source, "auto_sent");
  EXPECT_EQ(added.send_count, 2);
  EXPECT_EQ(added.display_name, "New");
  EXPECT_EQ(added.account_id, "a1");
  EXPECT_EQ(known.send_count, 1);
  // The stored name was empty, so the recipient's trimmed name fills it.
  EXPECT_EQ(known.display_name, "Known Name");
  EXPECT_EQ(known.source, "manual");

  EXPECT_FALSE(record_sent_contacts(db_, "no-such-account", {{"", "other@x.ch"}}));
}

// A message to thousands of recipients is recorded in one go, a huge name cut to its first 256
// characters (not bytes).
TEST_F(ContactsStore, ManySentRecipientsAndAHugeName) {
  std::string huge = " ";
  for (int i = 0; i < 1'000'000; ++i) huge += "\xC3\xA9";  // é
  std::vector<AddressEntry> recipients{{huge, "huge@x.ch"}};
  for (int i = 0; i < 10'000; ++i) recipients.push_back({"R", "r" + std::to_string(i) + "@x.ch"});
  ASSERT_TRUE(record_sent_contacts(db_, "a1", recipients));
  EXPECT_EQ(scalar("SELECT count(*) FROM contacts"), 10'001);
  EXPECT_EQ(scalar("SELECT length(display_name) FROM contacts WHERE email = 'huge@x.ch'"), 256);
  // 256 two-byte characters make 512 bytes. If the leading space were kept and counted in the cut,
  // the result would be 255 letters and a space, or 511 bytes.
  EXPECT_EQ(scalar("SELECT length(CAST(display_name AS BLOB)) FROM contacts WHERE email = 'huge@x.ch'"), 512);
}

TEST_F(ContactsStore, TrustedSenders) {
  EXPECT_FALSE(is_sender_trusted(db_, "news@x.ch").value());
  ASSERT_TRUE(trust_sender_images(db_, " News@X.ch ", " Newsletter "));
  // An unusable address is passed over without an error and creates no row, as the count of 1
  // below confirms.
  ASSERT_TRUE(trust_sender_images(db_, "no-at-sign", "Ignored"));
  const ContactDto news = list_contacts(db_, std::nullopt).value().front();
  EXPECT_EQ(news.source, "auto_received");
  EXPECT_EQ(news.display_name, "Newsletter");
  EXPECT_TRUE(news.allow_remote_images);
  EXPECT_EQ(news.send_count, 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM contacts"), 1);
  EXPECT_TRUE(is_sender_trusted(db_, "  NEWS@x.ch").value());

  save(input("friend@x.ch", "Friend"));
  // For a contact that already exists only the image permission changes; the name and source stay
  // as saved.
  ASSERT_TRUE(trust_sender_images(db_, "friend@x.ch", "Other name"));
  const ContactDto friend_ = search_contacts(db_, "friend", 5).value().front();
  EXPECT_EQ(friend_.display_name, "Friend");
  EXPECT_EQ(friend_.source, "manual");
  EXPECT_TRUE(is_sender_trusted(db_, "friend@x.ch").value());
}

}  // namespace
}  // namespace zx::mail
