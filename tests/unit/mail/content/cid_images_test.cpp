/*
 * Checks how images attached to a message replace the cid: references in its HTML as base64 data
 * URLs. Parts are matched to references by content id, and parts that are unsuitable or would go
 * over a size limit leave their references untouched.
 */
#include "mail/content/cid_images.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

TEST(CidImages, ReplacesExactReferencesOfAcceptedParts) {
  const std::string html =
      "<img src=\"cid:logo@x\"><img src='cid:logo@x'><IMG SRC=\"cid:logo@x\"><img src=\"cid:doc\">"
      "<img src=\"cid:logo@x\">";
  // The id is compared without its blanks and angle brackets, and image/jpg is written as
  // image/jpeg; "abc" is YWJj in base64. The single-quoted and upper-case references stay, as does
  // the one to the PDF, which is no image.
  const std::vector<InlineImage> images = {
      {" <logo@x> ", "image/jpg", "abc"},
      {"doc", "application/pdf", "%PDF"},
  };
  EXPECT_EQ(inline_cid_images(html, images),
            "<img src=\"data:image/jpeg;base64,YWJj\"><img src='cid:logo@x'><IMG SRC=\"cid:logo@x\">"
            "<img src=\"cid:doc\"><img src=\"data:image/jpeg;base64,YWJj\">");
}

TEST(CidImages, SkipsEmptyOversizedAndNamelessParts) {
  const std::string html = "<img src=\"cid:a\"><img src=\"cid:b\"><img src=\"cid:\">";
  const std::vector<InlineImage> images = {
      {"a", "image/png", ""},
      {"b", "image/png", std::string(kMaxInlineImageBytes + 1, 'x')},
      {"<>", "image/png", "x"},
  };
  EXPECT_EQ(inline_cid_images(html, images), html);
  EXPECT_EQ(inline_cid_images(html, {}), html);
}

// One large part referenced many times would multiply its size into the HTML without a cap.
TEST(CidImages, TotalInlinedBytesAreCapped) {
  const std::string part(kMaxInlineImageBytes, 'p');
  std::string html;
  for (int i = 0; i < 10; ++i) html += "<img src=\"cid:big\">";
  const std::string out = inline_cid_images(html, {{"big", "image/png", part}});
  const std::size_t url_size = make_data_url("image/png", part).size();
  const std::size_t inlined = kMaxInlinedBytesPerMessage / (url_size + 7);
  // Without at least one replacement the checks below would also pass for code that never inlines.
  EXPECT_GE(inlined, 1u);
  EXPECT_LE(out.size(), html.size() + kMaxInlinedBytesPerMessage);
  // References beyond the cap stay in the HTML as cid: text, so counting them tells how many were
  // replaced.
  std::size_t left = 0;
  for (std::size_t at = out.find("cid:big"); at != std::string::npos; at = out.find("cid:big", at + 1))
    ++left;
  EXPECT_EQ(left, 10 - inlined);
}

TEST(DataUrl, StandardBase64WithPadding) {
  // Four bytes make one full group of three and one byte over, which base64 pads with two "=".
  EXPECT_EQ(make_data_url("image/gif", "GIF8"), "data:image/gif;base64,R0lGOA==");
}

}  // namespace
}  // namespace zx::mail
