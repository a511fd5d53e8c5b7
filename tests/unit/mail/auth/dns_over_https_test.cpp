/*
 * Checks DNS lookups made over HTTPS, from the query URLs to the ordered mail hosts. The parsers
 * for MX and SRV answers are given JSON text directly, while doh_query runs against a fake
 * transport that holds a prepared reply or failure per URL. The query step returns the raw body
 * and moves on to the second resolver when the first gives nothing usable.
 */
#include "mail/auth/dns_over_https.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_transport.hpp"

namespace zx::mail {
namespace {

// Records are pasted in unescaped, so callers pass complete JSON objects separated by commas.
// Status 0 is the DNS code for success.
std::string answer_json(const std::string& records, int status = 0) {
  return R"({"Status":)" + std::to_string(status) + R"(,"Answer":[)" + records + "]}";
}

TEST(DnsOverHttps, ReadsMxAnswers) {
  struct Case {
    std::string body;
    std::vector<std::string> hosts;
  };
  // Type 15 is MX, and its data is a preference followed by a host; lower preferences come first,
  // so 5 precedes 10. Hosts are lowercased and lose their final dot. In the third case 70000 does
  // not fit 16 bits, -1 is negative, one record has no preference, "." names no host and type 5 is
  // not MX. Only "+7 e.example.ch extra" survives, its sign and extra word being tolerated.
  const Case cases[] = {
      {answer_json(R"({"type":15,"data":"10 mx2.example.ch."},{"type":15,"data":"5 MX1.EXAMPLE.CH"})"),
       {"mx1.example.ch", "mx2.example.ch"}},
      {answer_json(R"({"type":15,"data":"20 mx.example.ch"},{"type":15,"data":"10 mx.example.ch"},)"
                   R"({"type":15,"data":"10 a.example.ch"})"),
       {"a.example.ch", "mx.example.ch"}},  // ties by name; repeats kept at their best place
      {answer_json(
           R"({"type":15,"data":"70000 a.example.ch"},{"type":15,"data":"-1 b.example.ch"},)"
           R"({"type":15,"data":"c.example.ch"},{"type":15,"data":"0 ."},{"type":5,"data":"1 d.example.ch"},)"
           R"({"type":15,"data":"+7 e.example.ch extra"})"),
       {"e.example.ch"}},
      {answer_json(R"({"type":15,"data":"10 mx.example.ch"})", 3), {}},  // no such name
      {R"({"Status":0})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mx_answers(c.body), c.hosts) << c.body;
}

TEST(DnsOverHttps, ReadsAndOrdersSrvAnswers) {
  // SRV data reads priority, weight, port, target. Priority 0 goes first, and within priority 10
  // weight 50 goes before weight 5. Port 0, the target "." and the record with no target are
  // dropped.
  const std::string body = answer_json(
      R"({"type":33,"data":"10 5 993 low.example.ch."},{"type":33,"data":"10 50 993 high.example.ch"},)"
      R"({"type":33,"data":"0 0 993 first.example.ch"},{"type":33,"data":"0 0 0 noport.example.ch"},)"
      R"({"type":33,"data":"0 0 993 ."},{"type":33,"data":"1 1 993"},{"type":33,"data":"10 5 994 low2.example.ch"})");
  const std::vector<SrvTarget> expected = {
      {"first.example.ch", 993}, {"high.example.ch", 993}, {"low.example.ch", 993}, {"low2.example.ch", 994}};
  EXPECT_EQ(parse_srv_answers(body), expected);
  // The record itself is valid, so the empty result comes from the nonzero status alone.
  EXPECT_TRUE(parse_srv_answers(answer_json(R"({"type":33,"data":"0 0 993 a.example.ch"})", 2)).empty());
}

TEST(DnsOverHttps, AsksTheSecondResolverWhenTheFirstFails) {
  const auto urls = doh_query_urls("example.ch", "MX");
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0], "https://cloudflare-dns.com/dns-query?name=example.ch&type=MX");
  EXPECT_EQ(urls[1], "https://dns.google/resolve?name=example.ch&type=MX");

  test::FakeHttpTransport transport;
  core::http::Response server_error;
  server_error.status = 500;
  // An HTTP error status counts as a failed resolver, just as a failed request does.
  transport.answer(urls[0], server_error);
  transport.answer(urls[1], "second");
  EXPECT_EQ(doh_query(transport, "example.ch", "MX"), "second");
  ASSERT_EQ(transport.sent().size(), 2u);
  EXPECT_EQ(transport.sent()[0].headers.at(0).value, "application/dns-json");

  test::FakeHttpTransport timing_out;
  timing_out.fail(urls[0]);
  timing_out.fail(urls[1]);
  EXPECT_EQ(doh_query(timing_out, "example.ch", "MX"), std::nullopt);
}

TEST(DnsOverHttps, CapsTheAnswerText) {
  const auto urls = doh_query_urls("example.ch", "MX");
  test::FakeHttpTransport transport;
  // One byte over the limit makes the first answer unusable, while the second, exactly at the
  // limit, is accepted. The bodies are only spaces because doh_query does not parse them.
  transport.answer(urls[0], std::string(kMaxDohAnswerBytes + 1, ' '));
  transport.answer(urls[1], std::string(kMaxDohAnswerBytes, ' '));
  const auto body = doh_query(transport, "example.ch", "MX");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), kMaxDohAnswerBytes);
}

}  // namespace
}  // namespace zx::mail
