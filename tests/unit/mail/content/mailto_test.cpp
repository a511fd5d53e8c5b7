/*
 * Checks how a mailto link becomes message fields or a typed refusal. Two tables drive
 * parse_mailto, one comparing the whole result and one the whole error, so a value landing in the
 * wrong field fails too. Further tests cover a repeated body key, the size limit and the text that
 * mailto_error_text gives for an error.
 */
#include "mail/content/mailto.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

using Kind = MailtoError::Kind;

TEST(Mailto, ParsesFieldsAsTheLinkGivesThem) {
  struct Case {
    std::string link;
    MailtoRequestDto want;
  };
  // Fields are listed as to, cc, bcc, subject, body. Repeated address keys are joined with a comma
  // and a space, blank ones dropped, while a later subject replaces an earlier one. CRLF, CR and
  // LF in a body become LF, and a + stays a plus.
  const Case cases[] = {
      {"  MAILTO:alice@x.example \n", {"alice@x.example", "", "", "", ""}},
      {"mailto:", {"", "", "", "", ""}},
      {"mailto:alice?to=bob&to=carol", {"alice, bob, carol", "", "", "", ""}},
      {"mailto:?cc=%20&cc=dave", {"", "dave", "", "", ""}},
      {"mailto:?bcc=a,b&bcc=c", {"", "", "a,b, c", "", ""}},  // a value is never split
      {"mailto:?subject=A&subject=B", {"", "", "", "B", ""}},
      {"mailto:?subject=%20Hello%20", {"", "", "", "Hello", ""}},
      {"mailto:?Subject=x", {"", "", "", "x", ""}},
      {"mailto:?%73ubject=y", {"", "", "", "y", ""}},
      {"mailto:?subject=a+b", {"", "", "", "a+b", ""}},
      {"mailto:?subject=a%09b", {"", "", "", "a\tb", ""}},
      {"mailto:?subject=%C3%A9", {"", "", "", "é", ""}},
      {"mailto:?body=one%0D%0Atwo%0Dthree%0Afour", {"", "", "", "", "one\ntwo\nthree\nfour"}},
      {"mailto:?body=%20keep%20", {"", "", "", "", " keep "}},
      {"mailto:?subject=s&body", {"", "", "", "s", ""}},
      {"mailto:?&&to=a&&subject=s&", {"a", "", "", "s", ""}},
      {"mailto:a?in-reply-to=%3Cid%3E&x=1", {"a", "", "", "", ""}},
      {"mailto:a?subject=what?now", {"a", "", "", "what?now", ""}},
  };
  for (const Case& c : cases) {
    auto got = parse_mailto(c.link);
    ASSERT_TRUE(got.has_value()) << c.link;
    EXPECT_EQ(*got, c.want) << c.link;
  }
}

TEST(Mailto, LoneBodyKeyClearsAnEarlierBody) {
  // A key with no = counts as an empty value, so it overwrites x instead of being ignored.
  auto got = parse_mailto("mailto:?body=x&body");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "");
}

TEST(Mailto, RefusesWithTheRightError) {
  struct Case {
    std::string link;
    MailtoError want;
  };
  // Only ControlCharacters carries a field name. Encoding is checked even under x, a key that
  // fills no field. %0A is refused in a subject though a body may hold it, and a lone %C3 decodes
  // to half a UTF-8 character.
  const Case cases[] = {
      {"mailto", {Kind::InvalidScheme, ""}},
      {"https://x.example", {Kind::InvalidScheme, ""}},
      {"mailto\xC3\xA9x", {Kind::InvalidScheme, ""}},  // seventh byte inside a character
      {"mailto:?subject=a%0Ab", {Kind::ControlCharacters, "subject"}},
      {"mailto:a%0Db", {Kind::ControlCharacters, "to"}},
      {"mailto:?cc=%7F", {Kind::ControlCharacters, "cc"}},
      {"mailto:?bcc=%C2%85", {Kind::ControlCharacters, "bcc"}},  // NEL
      {"mailto:?body=%00", {Kind::ControlCharacters, "body"}},
      {"mailto:?x=%ZZ", {Kind::InvalidEncoding, ""}},
      {"mailto:?%G1=x", {Kind::InvalidEncoding, ""}},
      {"mailto:?subject=%C3", {Kind::InvalidEncoding, ""}},
      {"mailto:?subject=a%4", {Kind::InvalidEncoding, ""}},
      {"mailto:a%", {Kind::InvalidEncoding, ""}},
  };
  for (const Case& c : cases) {
    auto got = parse_mailto(c.link);
    ASSERT_FALSE(got.has_value()) << c.link;
    EXPECT_EQ(got.error(), c.want) << c.link;
  }
}

TEST(Mailto, SizeLimitAppliesToTheTrimmedText) {
  // The prefix mailto:?body= is 13 bytes, so the link is exactly at the limit. The four spaces
  // around it do not count, but one more letter does.
  std::string link = "mailto:?body=" + std::string(kMaxMailtoBytes - 13, 'a');
  ASSERT_EQ(link.size(), kMaxMailtoBytes);
  EXPECT_TRUE(parse_mailto("  " + link + "  "));
  EXPECT_EQ(parse_mailto(link + "a").error().kind, Kind::TooLarge);
}

TEST(Mailto, ErrorTexts) {
  EXPECT_EQ(mailto_error_text({Kind::InvalidScheme, ""}), "Lien mailto invalide (schema attendu : mailto:).");
  EXPECT_EQ(mailto_error_text({Kind::TooLarge, ""}), "Lien mailto trop volumineux.");
  EXPECT_EQ(mailto_error_text({Kind::InvalidEncoding, ""}), "Encodage URL invalide dans le lien mailto.");
  EXPECT_EQ(mailto_error_text({Kind::ControlCharacters, "subject"}),
            "Caracteres de controle interdits detectes dans le champ subject.");
}

}  // namespace
}  // namespace zx::mail
