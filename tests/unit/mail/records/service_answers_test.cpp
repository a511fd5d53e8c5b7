/*
 * Reads two kinds of answers from outside services: OAuth token responses and DNS answers in JSON.
 * Both readers accept an object or an array, skip unknown keys and treat null as absent, and each
 * hands back either a complete record or one error text. They differ in how they report errors:
 * the token reader describes a wrong string without quoting it and can name the field, as its
 * input may hold secrets.
 */
#include <gtest/gtest.h>

#include "mail/records/doh_response.hpp"
#include "mail/records/oauth_token_response.hpp"

namespace zx::mail {
namespace {

std::string token_error(std::string_view body) {
  auto r = parse_oauth_token_response(body);
  return r ? std::string("ok") : r.error();
}

TEST(OAuthTokenHttpResponse, EveryKeyIsOptional) {
  // A refusal by the service is still a successful read. The caller has to look at the error
  // field, since a value here does not mean that a token was granted.
  auto refused = parse_oauth_token_response(
      R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(refused->error, "invalid_grant");
  EXPECT_FALSE(refused->access_token || refused->refresh_token || refused->id_token || refused->expires_in);

  // token_type, scope and ext_expires_in are skipped whatever their type, the null refresh token
  // counts as absent, and the final newline is allowed.
  auto granted = parse_oauth_token_response(
      "{\"access_token\":\"ya29\",\"expires_in\":3599,\"token_type\":\"Bearer\",\"scope\":[\"a\"],"
      "\"ext_expires_in\":3599,\"refresh_token\":null,\"id_token\":\"eyJ\"}\n");
  ASSERT_TRUE(granted.has_value()) << granted.error();
  EXPECT_EQ(granted->access_token->view(), "ya29");
  EXPECT_EQ(granted->id_token->view(), "eyJ");
  EXPECT_EQ(granted->expires_in, 3599u);
  EXPECT_FALSE(granted->refresh_token);

  // In array form the position decides the field: expires_in is fourth, so 60 lands there. Nulls
  // fill the unused places.
  auto positional = parse_oauth_token_response(R"(["a",null,null,60,null,null])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->expires_in, 60u);
  EXPECT_TRUE(parse_oauth_token_response("{}").has_value());
}

TEST(OAuthTokenHttpResponse, ErrorsNeverQuoteTokens) {
  struct Case {
    std::string_view body, error;
  };
  // A wrong string appears as "a string", whereas numbers are still quoted. Although every key of
  // the object form is optional, an array must hold exactly six values: five give a length error
  // and seven give trailing characters.
  const Case cases[] = {
      {R"({"expires_in":"3600"})", "invalid type: a string, expected u64 in field `expires_in`"},
      {R"({"expires_in":-1})", "invalid value: integer `-1`, expected u64 in field `expires_in`"},
      {R"({"access_token":"s3cret1","access_token":"s3cret2"})", "duplicate field `access_token`"},
      {R"({"access_token":5})", "invalid type: integer `5`, expected a string in field `access_token`"},
      {R"("s3cret1")", "invalid type: a string, expected struct OAuthTokenHttpResponse"},
      {R"(["s3cret1",null,null,null,null])",
       "invalid length 5, expected struct OAuthTokenHttpResponse with 6 elements"},
      {R"(["s3cret1",null,null,null,null,null,null])", "trailing characters"},
      {R"({"access_token":"s3cret1"}x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    const std::string error = token_error(c.body);
    EXPECT_EQ(error, c.error) << c.body;
    // Checked separately from the exact text, so that an edited expectation cannot let a token
    // into the message unnoticed.
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << c.body;
  }
}

TEST(DohResponse, Forms) {
  // TC, Question, and the name and TTL of an answer are skipped. The data text is kept as
  // received, with the number and host name still in one string.
  auto mx = parse_doh_response_json(R"({"Status":0,"TC":false,"Question":[{"name":"x.ch.","type":15}],)"
                                    R"("Answer":[{"name":"x.ch.","type":15,"TTL":300,"data":"10 mx.x.ch."}]})"
                                    "\n");
  ASSERT_TRUE(mx.has_value()) << mx.error();
  EXPECT_EQ(mx->status, 0u);
  EXPECT_EQ(mx->answer, (std::vector<DohAnswer>{{15, "10 mx.x.ch."}}));

  struct Case {
    std::string_view body;
    std::optional<std::uint32_t> status;
    std::optional<std::vector<DohAnswer>> answer;
  };
  // An empty Answer list stays distinct from an absent or null one: the first gives an empty
  // vector, the others no value. Keys are case-sensitive, so "status" is an unknown key and leaves
  // the status unset.
  const Case cases[] = {
      {R"({"Status":3})", 3u, std::nullopt},
      {R"({"Status":0,"Answer":[]})", 0u, std::vector<DohAnswer>{}},
      {R"({"status":0,"Answer":null})", std::nullopt, std::nullopt},
      {R"([0,[[33,"0 5 993 imap.x.ch."]]])", 0u, std::vector<DohAnswer>{{33, "0 5 993 imap.x.ch."}}},
  };
  for (const auto& c : cases) {
    auto read = parse_doh_response_json(c.body);
    ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error();
    EXPECT_EQ(read->status, c.status) << c.body;
    EXPECT_EQ(read->answer, c.answer) << c.body;
  }
}

TEST(DohResponse, OneBadAnswerFailsTheWhole) {
  struct Case {
    std::string_view body, error;
  };
  // In the first row the answer "a" is valid, but 65536 is one above the 16-bit limit and the
  // whole response fails. 4294967296 is likewise one above the 32-bit limit. [0] is refused
  // because the array form needs both values, even though either key may be left out of an object.
  const Case cases[] = {
      {R"({"Answer":[{"type":15,"data":"a"},{"type":65536}]})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"Answer":[{"type":-1}]})", "invalid value: integer `-1`, expected u16"},
      {R"({"Status":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"Answer":{}})", "invalid type: map, expected a sequence"},
      {R"({"Answer":[[15]]})", "invalid length 1, expected struct DohAnswer with 2 elements"},
      {R"([0])", "invalid length 1, expected struct DohResponse with 2 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct DohResponse"},
      {R"({"Status":0} 1)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto read = parse_doh_response_json(c.body);
    // Mapping success to "ok" makes a body that is wrongly accepted fail the comparison, and
    // error() is read just when there is an error.
    EXPECT_EQ(read ? std::string("ok") : read.error(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace zx::mail
