/*
 * Checks the JSON text in which a password or OAuth2 credential is stored, in both directions. The
 * `kind` tag decides which alternative of the variant is read and which fields are then required.
 * The error tests also hold the parser to a rule: a message may name the field at fault but must
 * not repeat string content, since that could be a secret.
 */
#include "mail/records/stored_credential.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

// Gives "ok" for a text that parses, so the caller can compare one string in either case.
std::string error_of(std::string_view text) {
  auto c = parse_stored_credential_json(text);
  return c ? std::string("ok") : c.error();
}

TEST(StoredCredential, RoundTripsBothVariants) {
  // The quote, the backslash and the newline have to be escaped in JSON, while the accented letter
  // has to stay as it is.
  const core::SecretString password_text =
      serialize_stored_credential(PasswordCredential{core::SecretString("p\"w\\ é\n")});
  // In this raw literal the backslashes are part of the expected text: the newline is stored as a
  // backslash followed by n.
  EXPECT_EQ(password_text.view(), R"({"kind":"password","password":"p\"w\\ é\n"})");
  auto password = parse_stored_credential_json(password_text.view());
  ASSERT_TRUE(password.has_value()) << password.error();
  EXPECT_EQ(std::get<PasswordCredential>(*password).password.view(), "p\"w\\ é\n");

  // Both ends of the u64 range. UINT64_MAX does not fit a signed 64-bit integer or a double
  // exactly, so a reader passing through either would change it.
  for (const std::uint64_t expires : {std::uint64_t{0}, UINT64_MAX}) {
    const core::SecretString text = serialize_stored_credential(
        OAuth2Credential{core::SecretString("at"), core::SecretString("rt"), expires});
    EXPECT_EQ(text.view(), R"({"kind":"oauth2","access_token":"at","refresh_token":"rt","expires_at_unix":)" +
                               std::to_string(expires) + "}");
    auto read = parse_stored_credential_json(text.view());
    ASSERT_TRUE(read.has_value()) << read.error();
    // std::get throws if the other alternative is held, so this line also checks that the tag
    // chose the right one.
    const auto& oauth = std::get<OAuth2Credential>(*read);
    EXPECT_EQ(oauth.access_token.view(), "at");
    EXPECT_EQ(oauth.refresh_token.view(), "rt");
    EXPECT_EQ(oauth.expires_at_unix, expires);
  }
}

TEST(StoredCredential, AcceptedForms) {
  struct Case {
    std::string_view text, password;
  };
  // The tag may come after the fields it governs, a field of the other variant is ignored, an
  // empty password is accepted, and whitespace may follow the value.
  const Case cases[] = {
      {R"({"password":"pw","kind":"password"})", "pw"},
      {R"({"kind":"password","password":"pw","refresh_token":"rt"})", "pw"},
      {R"(["password","pw"])", "pw"},
      {"{\"kind\":\"password\",\"password\":\"\"} \n\t", ""},
  };
  for (const auto& c : cases) {
    auto read = parse_stored_credential_json(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
    EXPECT_EQ(std::get<PasswordCredential>(*read).password.view(), c.password);
  }
  // In the array form the tag comes first, then the variant's fields in order.
  auto oauth = parse_stored_credential_json(R"(["oauth2","a","r",7])");
  ASSERT_TRUE(oauth.has_value()) << oauth.error();
  EXPECT_EQ(std::get<OAuth2Credential>(*oauth).expires_at_unix, 7u);
}

TEST(StoredCredential, ErrorsNameFieldsAndNeverQuoteSecrets) {
  struct Case {
    std::string_view text, error;
  };
  // Lengths in the array errors leave out the tag: `["password"]` counts as 0 and `["oauth2",x,x]`
  // as 2. Numbers are quoted in messages, but a string shows up only as "a string", and an unknown
  // `kind` is not echoed. Variant names are case-sensitive, so "Password" is refused.
  const Case cases[] = {
      {R"({"password":"s3cret"})", "missing field `kind`"},
      {R"({"kind":"Password","password":"s3cret"})",
       "unknown variant in field `kind`, expected `password` or `oauth2`"},
      {R"({"kind":"s3cret"})", "unknown variant in field `kind`, expected `password` or `oauth2`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier in field `kind`"},
      {R"({"kind":"password","kind":"password","password":"s3cret"})", "duplicate field `kind`"},
      {R"({"kind":"password","password":"s3cret","password":"s3cret"})", "duplicate field `password`"},
      {R"({"kind":"password","password":null})", "invalid type: null, expected a string in field `password`"},
      {R"({"kind":"oauth2","access_token":"s3cret","refresh_token":"s3cret"})",
       "missing field `expires_at_unix`"},
      {R"({"kind":"oauth2","refresh_token":"s3cret","expires_at_unix":1})", "missing field `access_token`"},
      {R"({"kind":"oauth2","access_token":"a","refresh_token":"r","expires_at_unix":-1})",
       "invalid value: integer `-1`, expected u64 in field `expires_at_unix`"},
      {R"({"kind":"oauth2","access_token":"a","refresh_token":"r","expires_at_unix":1.5})",
       "invalid type: floating point `1.5`, expected u64 in field `expires_at_unix`"},
      {R"({"kind":"oauth2","access_token":"a","refresh_token":"r","expires_at_unix":"s3cret"})",
       "invalid type: a string, expected u64 in field `expires_at_unix`"},
      {R"("s3cret")", "invalid type: a string, expected internally tagged enum StoredCredentialWire"},
      {R"(null)", "invalid type: null, expected internally tagged enum StoredCredentialWire"},
      {R"([])", "missing field `kind`"},
      {R"(["password"])",
       "invalid length 0, expected struct variant StoredCredentialWire::Password with 1 element"},
      {R"(["oauth2","s3cret","s3cret"])",
       "invalid length 2, expected struct variant StoredCredentialWire::Oauth2 with 3 elements"},
      {R"(["password","s3cret","s3cret"])", "invalid length 2, expected fewer elements in array"},
      {R"({"kind":"password","password":"s3cret"} {})", "trailing characters"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(c.text);
    EXPECT_EQ(error, c.error) << c.text;
    // Checked apart from the exact text, so the rule still holds if someone edits an expected
    // message to include the secret.
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << c.text;
  }
}

}  // namespace
}  // namespace zx::mail
