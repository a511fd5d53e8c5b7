/*
 * Decides from the text alone, without a lookup, whether a host can be a server name. Address
 * literals are tried first, since an IPv6 one holds colons that the label rule refuses. What is
 * left must split at its dots into valid labels.
 */
#include "core/net/tls_server_name.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

namespace zx::core {
namespace {

constexpr std::size_t kMaxDnsNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

bool is_ip_address(const std::string& host) {
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

bool is_dns_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_dns_name(std::string_view name) {
  // The final dot goes before the length check, so 253 bytes plus a dot still pass, while a lone
  // dot becomes empty and fails.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxDnsNameBytes) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    if (!is_dns_label(name.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_tls_server_name(std::string_view host) {
  if (host.empty()) return false;
  return is_ip_address(std::string(host)) || is_dns_name(host);
}

}  // namespace zx::core
