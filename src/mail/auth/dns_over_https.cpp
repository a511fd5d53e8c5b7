/*
 * Asks public DNS-over-HTTPS resolvers for a name's records and turns the JSON answers into
 * ordered host lists. The network step and the reading are separate: the query function returns
 * the body as text, and the parsers take such a text, so they run without a transport. Both
 * parsers pass through the same steps: decode the JSON, keep the records of one type, split their
 * data at blanks, check numbers and host, then sort. A malformed record is dropped on its own and
 * the rest are still used.
 */
#include "mail/auth/dns_over_https.hpp"

#include <algorithm>

#include "core/http.hpp"
#include "core/text.hpp"
#include "mail/auth/domain_check.hpp"
#include "mail/records/doh_response.hpp"

namespace zx::mail {
namespace {

constexpr std::uint16_t kTypeMx = 15;
constexpr std::uint16_t kTypeSrv = 33;

bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The fields are views into the given text, which must outlive them. Runs of blanks count as one
// separator and leading blanks give no empty field, so " 10  mx.example.org." yields "10" and
// "mx.example.org.".
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    while (pos < text.size() && !is_ascii_blank(text[pos])) ++pos;
    if (pos > start) fields.push_back(text.substr(start, pos - start));
    while (pos < text.size() && is_ascii_blank(text[pos])) ++pos;
  }
  return fields;
}

// The host of a record, cleaned, or none when it is not a usable host name.
std::optional<std::string> record_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // A lone "." as target is how DNS says that the service is not offered; stripping leaves it
  // empty, so it ends here.
  if (host.empty()) return std::nullopt;
  // Lower-casing must come before the check, which refuses capital letters.
  std::string lower = core::ascii_lower(host);
  if (!is_valid_domain(lower)) return std::nullopt;
  return lower;
}

// The data fields of the answer records of one type, when the answer is a success with answers.
std::vector<std::vector<std::string_view>> answer_fields(const DohResponse& response, std::uint16_t type) {
  std::vector<std::vector<std::string_view>> records;
  // Status 0 is the DNS code for success, and even a success may come without an answer section.
  if (response.status != 0u || !response.answer) return records;
  for (const DohAnswer& answer : *response.answer)
    if (answer.type == type && answer.data) records.push_back(split_blanks(*answer.data));
  return records;
}

}  // namespace

std::vector<std::string> doh_query_urls(std::string_view name, std::string_view type) {
  const std::string query = "name=" + std::string(name) + "&type=" + std::string(type);
  return {"https://cloudflare-dns.com/dns-query?" + query, "https://dns.google/resolve?" + query};
}

std::optional<std::string> doh_query(core::http::Transport& transport, std::string_view name,
                                     std::string_view type) {
  // A failed send, a status outside 2xx or an unreadable or oversized body moves on to the next
  // resolver. The JSON is not looked into here, so a 2xx body that reports a DNS failure is still
  // returned and ends the search.
  for (const std::string& url : doh_query_urls(name, type)) {
    core::http::Request request;
    request.url = url;
    request.headers = {{"accept", "application/dns-json"}};
    // Room for a body in a wider charset; the cap that counts is on the text.
    request.max_body_bytes = 4 * kMaxDohAnswerBytes;
    const auto response = transport.send(request);
    if (!response || response->status < 200 || response->status > 299) continue;
    auto text = core::http::body_text(*response);
    if (!text || text->size() > kMaxDohAnswerBytes) continue;
    return std::move(*text);
  }
  return std::nullopt;
}

std::vector<std::string> parse_mx_answers(std::string_view body) {
  const auto response = parse_doh_response_json(body);
  if (!response) return {};
  std::vector<std::pair<std::uint16_t, std::string>> entries;
  for (const auto& fields : answer_fields(*response, kTypeMx)) {
    if (fields.size() < 2) continue;
    const auto preference = parse_decimal_u16(fields[0]);
    auto host = record_host(fields[1]);
    if (preference && host) entries.emplace_back(*preference, std::move(*host));
  }
  // Pairs compare by preference and then by host, so "20 a.example.org" comes after "10
  // b.example.org". Sorting before removing repeats makes a host listed twice keep its best place.
  std::stable_sort(entries.begin(), entries.end());
  std::vector<std::string> hosts;
  for (auto& [preference, host] : entries)
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(std::move(host));
  return hosts;
}

std::vector<SrvTarget> parse_srv_answers(std::string_view body) {
  const auto response = parse_doh_response_json(body);
  if (!response) return {};
  struct Entry {
    std::uint16_t priority, weight;
    SrvTarget target;
  };
  std::vector<Entry> entries;
  for (const auto& fields : answer_fields(*response, kTypeSrv)) {
    // The data reads priority, weight, port, target: "0 5 993 imap.example.org." gives priority 0,
    // weight 5, port 993.
    if (fields.size() < 4) continue;
    const auto priority = parse_decimal_u16(fields[0]);
    const auto weight = parse_decimal_u16(fields[1]);
    const auto port = parse_decimal_u16(fields[2]);
    auto host = record_host(fields[3]);
    if (!priority || !weight || !port || *port == 0 || !host) continue;
    entries.push_back({*priority, *weight, {std::move(*host), *port}});
  }
  // Weight is used as a fixed rank within one priority, not for a random draw: (0, 5) comes before
  // (0, 1), and both before (10, 60).
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  std::vector<SrvTarget> targets;
  for (Entry& entry : entries) targets.push_back(std::move(entry.target));
  return targets;
}

}  // namespace zx::mail
