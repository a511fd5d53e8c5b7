#pragma once
// The mail sanitiser: parses HTML by the HTML5 rules, keeps the allow-listed elements and
// attributes, and writes its own serialisation (lower-case names, double-quoted escaped values).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zx::mail {

// Sanitised HTML whose remote image sources were moved to "data-zx-remote-src".
struct SanitizedHtml {
  std::string html;
  std::vector<std::string> blocked_urls;  // distinct, in order of first appearance
  std::uint64_t count = 0;                // image tags rewritten, repeats included
};

class MailSanitizer {
 public:
  // allow_remote: whether http/https image sources survive the attribute filter.
  explicit MailSanitizer(bool allow_remote) : allow_remote_(allow_remote) {}

  // Sanitises and serialises. With disarm_remote_images, every image whose kept source is a remote
  // URL gets that source in "data-zx-remote-src" instead of "src", so nothing is loaded.
  SanitizedHtml clean(std::string_view html, bool disarm_remote_images) const;

 private:
  bool allow_remote_;
};

MailSanitizer build_html_sanitizer(bool allow_remote);

}  // namespace zx::mail
