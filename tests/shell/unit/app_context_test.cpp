/*
 * Checks what build_app_context derives from an asset table: the hashes of the script files, the
 * hashes of each page's inline scripts and the policy of each HTML page. The first test uses a
 * small table compressed on the spot; the others use the embedded table and so check the built
 * pages as well.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/page_policy.hpp"
#include "shell/support/brotli_table.hpp"

namespace zx::shell {
namespace {

TEST(AppContext, EveryScriptOfTheTableIsAllowedOnEveryPageAndInlineScriptsOnlyOnTheirOwn) {
  const testing::TestAssets assets({
      {"/a.html", "<script src=\"b.js\"></script>"},
      {"/b.js", "b();\r\n"},
      {"/c/c.js", "c();"},
      {"/d.html", "<script>inline();</script>"},
      {"/e.css", "p{}"},
  });
  const AppContext context = build_app_context(assets.table());
  // The stored b.js ends in CR LF, yet the expected hash is that of the text with LF. The vectors
  // are compared in order, hence the sort.
  std::vector<std::string> scripts = {script_hash_source("b();\n"), script_hash_source("c();")};
  std::ranges::sort(scripts);
  EXPECT_EQ(context.script_hashes, scripts);
  // A page without inline scripts still has an entry, an empty list; at() would throw if it were
  // missing.
  EXPECT_EQ(context.inline_hashes.at("/a.html"), std::vector<std::string>{});
  const std::string inline_hash = script_hash_source("inline();");
  EXPECT_EQ(context.inline_hashes.at("/d.html"), std::vector<std::string>{inline_hash});
  EXPECT_EQ(context.html_policies.at("/a.html"), html_page_policy(kBasePolicy, scripts));
  EXPECT_NE(context.html_policies.at("/d.html").find(inline_hash), std::string::npos);
  EXPECT_EQ(context.html_policies.at("/a.html").find(inline_hash), std::string::npos);
  EXPECT_FALSE(context.html_policies.contains("/e.css"));
}

TEST(AppContext, MailPagePolicyListsTheHashOfEachEmbeddedScript) {
  const AppContext context = build_app_context(embedded_assets());
  const std::string& policy = context.html_policies.at("/mail-v2.html");
  const std::size_t start = policy.find("script-src");
  // Cuts out the one directive, so that a hash standing in another directive does not count.
  const std::string script_src = policy.substr(start, policy.find(';', start) - start);
  int scripts = 0;
  for (const AssetEntry& entry : embedded_assets()) {
    if (!entry.key.ends_with(".js")) continue;
    ++scripts;
    // The hash is taken over the decoded text, not over the stored Brotli bytes.
    EXPECT_NE(script_src.find(script_hash_source(*decode_brotli(entry.brotli))), std::string::npos)
        << entry.key;
  }
  // Guards against a loop that matches no key and so checks nothing. The number changes whenever a
  // script joins or leaves the table.
  EXPECT_EQ(scripts, 5);
  EXPECT_TRUE(context.inline_hashes.at("/mail-v2.html").empty()) << "the mail page has no inline script";
}

// The launcher page admits its one inline script by hash in its own policy too: the hash the build wrote
// there must be the one the shell sends, or the page's script never runs.
TEST(AppContext, LauncherPageNamesTheHashOfItsInlineScriptInItsOwnPolicy) {
  const AppContext context = build_app_context(embedded_assets());
  const std::vector<std::string>& inline_hashes = context.inline_hashes.at("/index.html");
  ASSERT_EQ(inline_hashes.size(), 1u);
  const std::string page = *decode_brotli(find_asset(embedded_assets(), "/index.html")->brotli);
  const std::size_t meta = page.find("http-equiv=\"Content-Security-Policy\"");
  ASSERT_NE(meta, std::string::npos);
  // Reads up to the end of the tag, which works as long as the policy text holds no '>'.
  const std::string own_policy = page.substr(meta, page.find('>', meta) - meta);
  EXPECT_NE(own_policy.find("script-src " + inline_hashes[0]), std::string::npos) << own_policy;
  // The placeholder has to stand in the policy and on a nonce attribute, because a style element
  // is admitted only when the two values agree.
  EXPECT_NE(own_policy.find("'nonce-" + std::string(kStyleNoncePlaceholder) + "'"), std::string::npos);
  EXPECT_NE(page.find("nonce=\"" + std::string(kStyleNoncePlaceholder) + "\""), std::string::npos);
  EXPECT_NE(page.find("var HOSTS = [];"), std::string::npos)
      << "no host is accepted unless the build names it";
}

}  // namespace
}  // namespace zx::shell
