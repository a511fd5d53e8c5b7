/*
 * Checks the pass that drops tags nested too deeply, or too many formatting tags open at once,
 * while the text around them stays. It ends with a very deep message sent through the sanitiser
 * and the text converter, which both have to cope with such input.
 */
#include "mail/content/html_nesting.hpp"

#include <gtest/gtest.h>

#include "mail/content/html_text.hpp"
#include "mail/content/remote_images.hpp"

namespace zx::mail {
namespace {

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(HtmlNesting, TagsBeyondTheLimitGoTheirTextStays) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // With a limit of 2 the third <div> goes together with its own end tag. Elements that the next
  // tag closes implicitly, such as <p> or <li>, do not add depth, nor do void tags or anything
  // inside attributes, comments and scripts. A <title> beyond the limit goes with its text.
  const Case cases[] = {
      {"<div><div>a</div></div>", std::nullopt},
      {"<div><div><div>a</div>b</div></div>", "<div><div>a</div>b</div></div>"},
      {"<p>1<p>2<p>3<li>4<li>5", std::nullopt},
      {"<tr><td>1<td>2<tr><td>3</tr>", std::nullopt},
      {"<ul><li>1<li>2</ul><dl><dt>a<dd>b</dl>", std::nullopt},
      {"<b title=\"<i><i>\"><!-- <i><i> --><script><i><i></script>x</b>", std::nullopt},
      {"<i><i><title>t</title><br><img src=x>y", "<i><i><br><img src=x>y"},
      {"<svg><path/><path/></svg><i><i><i>z", "<svg><path/><path/></svg><i><i>z"},
  };
  for (const Case& c : cases) EXPECT_EQ(limit_html_nesting(c.in, 2), c.out) << c.in;
}

TEST(HtmlNesting, FewFormattingElementsOpenAtOnce) {
  constexpr int kMax = kMaxOpenFormatting;
  // Only elements still open count: closed <b> pairs, an <i> ended by its cell and an <a> ended by
  // the next <a> can repeat freely. The <u> tags stay open past </p>, so the one over the limit is
  // removed.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {repeated("<b>", kMax + 2) + "x", repeated("<b>", kMax) + "x"},
      {repeated("<b>x</b>", 20), std::nullopt},
      {repeated("<td><i>x</td>", 20), std::nullopt},
      {repeated("<a href=x>y", 20), std::nullopt},
      {"<p>" + repeated("<u>", kMax + 1) + "</p><p>z</p>", "<p>" + repeated("<u>", kMax) + "</p><p>z</p>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(limit_html_nesting(in), out) << in;
}

TEST(HtmlNesting, DeepMessagesStillSanitiseAndConvert) {
  // Code that recursed once per level could run out of stack at this depth.
  const std::string deep = repeated("<div>", 100000) + "deep text" + repeated("</div>", 100000);
  const SanitizedHtml sanitized = sanitize_and_block_remote_images(deep);
  EXPECT_EQ(sanitized.html,
            repeated("<div>", kMaxHtmlNesting) + "deep text" + repeated("</div>", kMaxHtmlNesting));
  EXPECT_EQ(html_to_text(deep), "deep text");
}

}  // namespace
}  // namespace zx::mail
