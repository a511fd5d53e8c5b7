/*
 * Checks, table by table, how an address entry becomes a mailbox: is_plain_addr_spec decides
 * whether a string is one bare address, and build_mailbox cleans the name and the address, then
 * gives a mailbox or an error text.
 */
#include "mail/outbox/outgoing_mailbox.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

TEST(PlainAddrSpec, AcceptsDotAtomsAndDomainLiteralsOnly) {
  struct Case {
    std::string address;
    bool accepted;
  };
  // Non-ASCII letters, single-label domains and bracketed literals pass. Quoted local parts,
  // display names, lists and line breaks do not.
  const Case cases[] = {
      {"anna@zerbanix.ch", true},
      {"first.last+tag@mail.example.org", true},
      {"o'brien!#$%&*/=?^_`{|}~-@x.ch", true},
      {"jörg@müller.ch", true},
      {"root@localhost", true},
      {"anna@[192.0.2.1]", true},
      {"", false},
      {"anna", false},
      {"@zerbanix.ch", false},
      {"anna@", false},
      {"anna@@zerbanix.ch", false},
      {"a@b@c.ch", false},
      {".anna@x.ch", false},
      {"anna.@x.ch", false},
      {"an..na@x.ch", false},
      {"anna@x..ch", false},
      {"anna@.x.ch", false},
      {"anna@-x.ch", false},
      {"anna@x-.ch", false},
      {"an na@x.ch", false},
      {"\"an na\"@x.ch", false},
      {"anna@x.ch\r\nBcc: eve@x.ch", false},
      {"Anna <anna@x.ch>", false},
      {"anna@x.ch, bob@x.ch", false},
      {"anna@[1.2.3.4", false},
      {"anna@x_y.ch", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_addr_spec(c.address), c.accepted) << c.address;
}

TEST(BuildMailbox, TrimsTheAddressAndKeepsOnlyAUsableName) {
  struct Case {
    AddressEntry entry;
    std::optional<std::string> name;
    std::string address;
  };
  // The explicit length of 14 keeps the final NUL in the name: 4 letters, CR, LF, a blank, 6
  // letters and the NUL. Only the control characters go, so the blank still parts the two words.
  const Case cases[] = {
      {{" Anna Muster ", "\t anna@x.ch \n"}, "Anna Muster", "anna@x.ch"},
      {{std::string("Anna\r\n Muster\0", 14), "anna@x.ch"}, "Anna Muster", "anna@x.ch"},
      {{"   ", "anna@x.ch"}, std::nullopt, "anna@x.ch"},
      {{"\r\n", "anna@x.ch"}, std::nullopt, "anna@x.ch"},
  };
  for (const Case& c : cases) {
    const auto mailbox = build_mailbox(c.entry);
    ASSERT_TRUE(mailbox) << c.entry.email;
    EXPECT_EQ(mailbox->name, c.name);
    EXPECT_EQ(mailbox->address, c.address);
  }
  // The error quotes the address after trimming, so a blank one leaves nothing behind the colon.
  EXPECT_EQ(build_mailbox({"Anna", "  anna at x.ch "}).error(), "Adresse e-mail invalide : anna at x.ch");
  EXPECT_EQ(build_mailbox({"Anna", " \t "}).error(), "Adresse e-mail invalide : ");
}

}  // namespace
}  // namespace zx::mail
