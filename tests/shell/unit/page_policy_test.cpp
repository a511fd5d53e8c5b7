/*
 * Checks the parts that make up a page's content security policy: hashing scripts, finding inline
 * scripts, filling nonce placeholders and adding the results to a base policy.
 * fill_nonce_placeholders returns the nonces it wrote in the type html_page_policy takes, so page
 * and policy can name the same values.
 */
#include "shell/page_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx::shell {
namespace {

// HTML parsing turns CR LF into LF before the browser hashes an inline script, so a hash over the
// raw bytes would never match.
TEST(PagePolicy, ScriptHashReadsCrLfAsLf) {
  // SHA-256 of "a\n", base64.
  EXPECT_EQ(script_hash_source("a\r\n"), "'sha256-h0KPxSKAPTEGXnvOPPA/5HUJZjHl4Hu9eg/eYMTPJcc='");
  EXPECT_EQ(script_hash_source("a\r\n"), script_hash_source("a\n"));
  // 32 digest bytes make 44 base64 characters; "sha256-" adds 7 and the quotes 2.
  EXPECT_EQ(script_hash_source("a\r\n").size(), 53u);
}

TEST(PagePolicy, HashesFollowSelfInScriptSrcAndNothingElseChanges) {
  const std::vector<std::string> hashes = {"'sha256-A='", "'sha256-B='"};
  EXPECT_EQ(
      html_page_policy(kBasePolicy, hashes),
      "default-src 'none'; script-src 'self' 'sha256-A=' 'sha256-B='; style-src 'self' 'unsafe-inline'; "
      "font-src 'self'; img-src 'self' data: blob:; connect-src ipc:; frame-src 'self' data: blob:; "
      "object-src 'none'; form-action 'none'; base-uri 'none'");
  // A policy without script-src gets one at its end, beginning with 'self'.
  EXPECT_EQ(html_page_policy("default-src 'none'", hashes),
            "default-src 'none'; script-src 'self' 'sha256-A=' 'sha256-B='");
}

TEST(PagePolicy, NoncesGoAfterSelfAndBeforeHashesOfTheirDirective) {
  const std::vector<std::string> hashes = {"'sha256-A='"};
  EXPECT_EQ(html_page_policy("default-src 'none'; style-src 'self' 'unsafe-inline'", hashes,
                             PageNonces{.script = {"n1"}, .style = {"n2"}}),
            "default-src 'none'; style-src 'self' 'unsafe-inline' 'nonce-n2'; "
            "script-src 'self' 'nonce-n1' 'sha256-A='");
  // An existing directive without 'self' gains it ahead of the nonce. With neither script nonces
  // nor hashes, no script-src is added.
  EXPECT_EQ(html_page_policy("style-src 'unsafe-inline'", {}, PageNonces{.script = {}, .style = {"n"}}),
            "style-src 'unsafe-inline' 'self' 'nonce-n'");
}

TEST(PagePolicy, PlaceholdersOfOneKindShareOneFreshNoncePerResponse) {
  const std::string page =
      "<meta content=\"style-src 'nonce-zx-style-nonce-placeholder'\">"
      "<style nonce=\"zx-style-nonce-placeholder\"></style>";
  std::string first = page;
  std::string second = page;
  const PageNonces a = fill_nonce_placeholders(first);
  const PageNonces b = fill_nonce_placeholders(second);
  ASSERT_EQ(a.style.size(), 1u);
  EXPECT_TRUE(a.script.empty());
  EXPECT_GE(a.style[0].size(), 24u);
  // The same page filled twice must not repeat its nonce.
  EXPECT_NE(a.style, b.style);
  EXPECT_EQ(first, "<meta content=\"style-src 'nonce-" + a.style[0] + "'\"><style nonce=\"" + a.style[0] +
                       "\"></style>");
  std::string plain = "<p>no placeholder</p>";
  const PageNonces none = fill_nonce_placeholders(plain);
  EXPECT_TRUE(none.script.empty() && none.style.empty());
  EXPECT_EQ(plain, "<p>no placeholder</p>");
}

TEST(PagePolicy, InlineScriptsAreHashedAndLoadedScriptsAreNot) {
  // Covers an upper-case tag, an attribute that merely contains "src" and a src that follows a
  // line break. Only the second and third scripts are inline, and their hashes come in page order.
  const std::string page =
      "<head><script defer src=\"./a.js\"></script><SCRIPT>a\n</SCRIPT>"
      "<script type=\"module\" data-src-note=\"x\">b</script><script\nsrc='x.js'></script></head>";
  EXPECT_EQ(inline_script_hashes(page),
            (std::vector<std::string>{script_hash_source("a\n"), script_hash_source("b")}));
  // A script element that is never closed gives no hash.
  EXPECT_EQ(inline_script_hashes("<p>no scripts</p><script>unclosed"), std::vector<std::string>{});
}

TEST(PagePolicy, OpensNoHttpOriginToThePages) {
  // Searching for "http" finds https origins too.
  EXPECT_EQ(std::string(kBasePolicy).find("http"), std::string::npos);
}

}  // namespace
}  // namespace zx::shell
