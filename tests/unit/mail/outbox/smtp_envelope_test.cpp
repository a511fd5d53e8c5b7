/*
 * Checks how a sender and three recipient lists become one SMTP envelope, or the error that
 * refuses them. Each EnvelopeCase runs through the single parameterised test, where an empty error
 * means that the build must succeed. A separate test covers is_smtp_address with addresses that
 * may or may not stand in an SMTP path.
 */
#include "mail/outbox/smtp_envelope.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

using List = std::vector<AddressEntry>;

struct EnvelopeCase {
  const char* name;
  std::string sender;
  List to, cc, bcc;
  std::vector<std::string> recipients;  // expected when `error` is empty
  std::string error;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const EnvelopeCase& c, std::ostream* out) {
  *out << c.name;
}

class SmtpEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(SmtpEnvelopeTest, BuildsOrRefuses) {
  const EnvelopeCase& c = GetParam();
  const auto envelope = build_smtp_envelope(c.sender, c.to, c.cc, c.bcc);
  if (c.error.empty()) {
    ASSERT_TRUE(envelope) << envelope.error();
    // The expected sender is fixed, so every case that succeeds must use this address, give or
    // take the blanks around it.
    EXPECT_EQ(envelope->sender, "me@zerbanix.ch");
    // Order counts: To, then Cc, then Bcc, each address at its first appearance. With a and b in
    // To, a again in Cc and c in Bcc, the result is a, b, c.
    EXPECT_EQ(envelope->recipients, c.recipients);
  } else {
    ASSERT_FALSE(envelope);
    EXPECT_EQ(envelope.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpEnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"duplicate_in_cc_dropped_bcc_last",
                     "me@zerbanix.ch",
                     {{"A", "a@x.ch"}, {"B", "b@x.ch"}},
                     {{"", "a@x.ch"}},
                     {{"", "c@y.ch"}},
                     {"a@x.ch", "b@x.ch", "c@y.ch"},
                     ""},
        EnvelopeCase{"letter_case_makes_two",
                     "me@zerbanix.ch",
                     {{"", "Ann@x.ch"}},
                     {{"", "ann@x.ch"}},
                     {},
                     {"Ann@x.ch", "ann@x.ch"},
                     ""},
        EnvelopeCase{
            "blanks_trimmed", " me@zerbanix.ch\t", {{"", "  a@x.ch \u00a0"}}, {}, {}, {"a@x.ch"}, ""},
        EnvelopeCase{"bcc_only", "me@zerbanix.ch", {}, {}, {{"", "hidden@x.ch"}}, {"hidden@x.ch"}, ""},
        EnvelopeCase{"international_and_literal",
                     "me@zerbanix.ch",
                     {{"", "j\u00f6rg@z\u00fcrich.ch"}},
                     {{"", "root@[192.0.2.1]"}},
                     {},
                     {"j\u00f6rg@z\u00fcrich.ch", "root@[192.0.2.1]"},
                     ""},
        EnvelopeCase{
            "empty_recipient", "me@zerbanix.ch", {{"A", ""}}, {}, {}, {}, "Adresse destinataire invalide : "},
        EnvelopeCase{
            "no_recipient", "me@zerbanix.ch", {}, {}, {}, {}, "Enveloppe SMTP invalide : aucun destinataire"},
        EnvelopeCase{"bad_sender_named_as_given",
                     " not an address",
                     {{"", "a@x.ch"}},
                     {},
                     {},
                     {},
                     "Adresse expediteur invalide :  not an address"},
        EnvelopeCase{"first_bad_in_to_cc_bcc_order",
                     "me@zerbanix.ch",
                     {{"", "a@x.ch"}},
                     {{"", "b@@x"}},
                     {{"", "c"}},
                     {},
                     "Adresse destinataire invalide : b@@x"},
        EnvelopeCase{"command_injection_refused",
                     "me@zerbanix.ch",
                     {{"", "a@x.ch>\r\nRCPT TO:<evil@x.ch"}},
                     {},
                     {},
                     {},
                     "Adresse destinataire invalide : a@x.ch>\r\nRCPT TO:<evil@x.ch"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SmtpAddressTest, RefusesWhatCannotStandInAnSmtpPath) {
  // A dot may not begin or end either side of the @, nor follow another dot. Quoted local parts
  // are refused too, although SMTP itself knows them.
  for (const char* bad : {"", "@x.ch", "a@", "a.@x.ch", ".a@x.ch", "a..b@x.ch", "a b@x.ch", "<a@x.ch>",
                          "a@x..ch", "a@x.ch.", "a@[1.2.3.4", "\"quoted\"@x.ch"})
    EXPECT_FALSE(is_smtp_address(bad)) << bad;
  // A domain of one label is enough, and a bracketed literal may hold an IPv6 address with its
  // colons.
  for (const char* good : {"a@x", "first.last+tag@sub.x.ch", "o'brien@x.ch", "a@[IPv6:2001:db8::1]"})
    EXPECT_TRUE(is_smtp_address(good)) << good;
}

}  // namespace
}  // namespace zx::mail
