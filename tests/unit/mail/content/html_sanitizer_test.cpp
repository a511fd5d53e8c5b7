/*
 * Checks what is left of message HTML after sanitising, and how remote image sources are either
 * dropped or moved to data-zx-remote-src with a count and a list of URLs. Ordinary markup comes
 * first, then hostile input, then the rules for single attributes that decide what is kept. The
 * expected strings are exact, so a change in attribute order or escaping fails too.
 */
#include <gtest/gtest.h>

#include "mail/content/html_nesting.hpp"
#include "mail/content/html_policy.hpp"
#include "mail/content/remote_images.hpp"

namespace zx::mail {
namespace {

struct HtmlCase {
  std::string in, out;
};

TEST(Sanitizer, KeepsAllowedStructureAndRewritesTheRest) {
  // Removal takes two forms. Elements such as form, option or custom-tag disappear but leave their
  // text, while script, style, svg, math, iframe and title go with everything inside. A link keeps
  // its place even when its href is refused, and its rel is set to "noopener noreferrer" whatever
  // the sender wrote. URLs lose outer blanks but keep their case, whereas a title keeps its
  // blanks.
  const HtmlCase cases[] = {
      {"<p>Hello <B>world</B></p>", "<p>Hello <b>world</b></p>"},
      {"<html><head><title>T</title><style>p{}</style></head><body><p>x</p></body></html>", "<p>x</p>"},
      {"<table><tfoot><tr><td>x</td></tr></tfoot></table>", "<table><tr><td>x</td></tr></table>"},
      {"<form action=\"/x\">a<select><option>b</option></select><textarea>c</textarea></form>", "abc"},
      {"<svg><text>s</text></svg><script>x()</script><style>p{}</style><noscript>n</noscript>"
       "<iframe src=\"https://x.example\">i</iframe><object>o</object><embed "
       "src=\"e\"><math><mi>m</mi></math>ok",
       "ok"},
      {"<a href=\"javascript:alert(1)\">j</a><a href=\"/rel\">r</a><a href=\"#top\">f</a>",
       "<a rel=\"noopener noreferrer\">j</a><a rel=\"noopener noreferrer\">r</a><a rel=\"noopener "
       "noreferrer\">f</a>"},
      {"<a href=\"MAILTO:bob@x.example\" rel=\"opener\" target=\"_blank\">m</a>",
       "<a href=\"MAILTO:bob@x.example\" rel=\"noopener noreferrer\">m</a>"},
      {"<a href=\" https://x.example/?a=1&amp;b=&quot;2&quot; \">h</a>",
       "<a href=\"https://x.example/?a=1&amp;b=&quot;2&quot;\" rel=\"noopener noreferrer\">h</a>"},
      {"<span title=\"  DaTa:text/html,x\">a</span><span title=\"data\">b</span>",
       "<span>a</span><span title=\"data\">b</span>"},
      {"<span title=\" keep \" lang=\"fr\" class=\"c\" id=\"i\">t</span>",
       "<span title=\" keep \" lang=\"fr\">t</span>"},
      {"<img src=\" cid:part1@x \" alt=\"a\">", "<img src=\"cid:part1@x\" alt=\"a\">"},
      {"<img src=\"https://x.example/a.png\" width=\"1\">", "<img width=\"1\">"},
      {"<img src=\"data:image/PNG;base64,AAAA\">", "<img src=\"data:image/PNG;base64,AAAA\">"},
      {"<ol start=\"3\"><li>x<br/>y</li></ol><hr size=\"2\">",
       "<ol start=\"3\"><li>x<br>y</li></ol><hr size=\"2\">"},
      {"<p>a&nbsp;&lt;b&gt; &amp; c</p>", "<p>a\u00A0&lt;b&gt; &amp; c</p>"},
      {"<img alt=\"a\u00A0&quot;b'\">", "<img alt=\"a&nbsp;&quot;b'\">"},
      {"<b><i>x</b>y</i>", "<b><i>x</i></b><i>y</i>"},
      {"<template><p>t</p></template><custom-tag>c</custom-tag>", "<p>t</p>c"},
      {"<div>a<isindex prompt=\"Cherchez\" action=\"https://x.example\">b</div>", "<div>ab</div>"},
  };
  // Misnested tags come out the way an HTML parser rebuilds them: in <b><i>x</b>y</i> the <i> is
  // closed with the <b> and opened again around y. A no-break space is written raw in text but as
  // &nbsp; in an attribute.
  for (const HtmlCase& c : cases) EXPECT_EQ(sanitize_html(c.in), c.out) << c.in;
}

// Inputs built to get something live past the sanitiser; none may keep script, a handler, a
// dangerous URL or a remote load.
TEST(Sanitizer, DisarmsHostileInput) {
  // Several cases depend on parsing as a browser does. Character references are decoded before the
  // scheme is judged, so "&#106;avascript:" is still refused. "<!-->" is already a complete
  // comment, which makes the image after it real markup to be cleaned. Outside svg and math,
  // "<![CDATA[" opens a comment that ends at the first ">", leaving "]]>" as text. The content of
  // <xmp> is plain text, so its script tag comes out escaped.
  const HtmlCase cases[] = {
      {"<script>alert(1)</script>", ""},
      {"<img src=x onerror=alert(1)><p onclick=\"x()\" ONMOUSEOVER=y>p</p>", "<img><p>p</p>"},
      {"<a href=\"java&#x09;script:alert(1)\">a</a>", "<a rel=\"noopener noreferrer\">a</a>"},
      {"<a href=\"JaVaScRiPt:alert(1)\">a</a>", "<a rel=\"noopener noreferrer\">a</a>"},
      {"<a href=\"&#106;avascript:alert(1)\">a</a>", "<a rel=\"noopener noreferrer\">a</a>"},
      {"<blockquote cite=\"java\tscript:x\">q</blockquote><q cite=\"vbscript:x\">v</q>",
       "<blockquote>q</blockquote><q>v</q>"},
      {"<blockquote cite=\"https://x.example/\">q</blockquote>",
       "<blockquote cite=\"https://x.example/\">q</blockquote>"},
      {"<del cite=\"data:text/html,x\">d</del><ins cite=\"ftp://x.example\">i</ins>",
       "<del>d</del><ins>i</ins>"},
      {"<svg><a href=\"javascript:x\"><script>x()</script></a></svg><math><maction>m</maction></math>", ""},
      {"<img srcset=\"https://x.example/a 1x\" src=\"cid:a\">", "<img src=\"cid:a\">"},
      {"<meta http-equiv=\"refresh\" content=\"0;url=https://x.example\"><base href=\"https://x.example/\">x",
       "x"},
      {"<link rel=\"stylesheet\" href=\"https://x.example/s.css\">x", "x"},
      {"<form action=\"https://x.example\"><input name=\"n\"><button "
       "formaction=\"https://x.example\">Go</button>"
       "</form>",
       "Go"},
      {"<p style=\"background:url(https://x.example/t.gif)\">x</p><div "
       "background=\"https://x.example/b\">y</div>",
       "<p>x</p><div>y</div>"},
      {"<img src=\"data:text/html;base64,PHNjcmlwdD4=\"><img src=\"data:image/svg+xml;base64,PHN2Zz4=\">",
       "<img><img>"},
      {"<a href=\"data:text/html,<script>x()</script>\">a</a>", "<a rel=\"noopener noreferrer\">a</a>"},
      {"<!-- <img src=\"https://x.example/c.gif\"> -->c", "c"},
      {"<!--><img src=x onerror=alert(1)>-->", "<img>--&gt;"},
      {"<![CDATA[<img src=https://x.example/c.gif>]]>ok", "]]&gt;ok"},
      {"<xmp><script>alert(1)</script></xmp>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<noscript><img src=x onerror=alert(1)></noscript>n", "n"},
      {"<video poster=\"https://x.example/p.png\"><source src=\"https://x.example/v\"></video>v", "v"},
      {"<table><td background=\"https://x.example/b\" align=\"left\">c</td></table>",
       "<table><tbody><tr><td align=\"left\">c</td></tr></tbody></table>"},
  };
  for (const HtmlCase& c : cases) {
    EXPECT_EQ(sanitize_html(c.in), c.out) << c.in;
    // The remote URLs in this table sit in comments, in removed elements or in attributes other
    // than an image's src, so none may be counted as a blocked image.
    EXPECT_EQ(sanitize_and_block_remote_images(c.in).count, 0u) << c.in;
  }
}

TEST(RemoteImages, MovesRemoteSourcesAndCountsEachTag) {
  // Five images: three remote, one cid: reference that stays live, and one relative source that is
  // simply dropped.
  const SanitizedHtml got = sanitize_and_block_remote_images(
      "<img src=\"https://x.example/a.png\" alt=\"a\"><IMG SRC=\"https://x.example/a.png\">"
      "<img src=\"http://x.example/p?a=1&amp;b=2\"><img src=\"cid:c\"><img src=\"rel.png\">");
  EXPECT_EQ(got.html,
            "<img data-zx-remote-src=\"https://x.example/a.png\" alt=\"a\">"
            "<img data-zx-remote-src=\"https://x.example/a.png\">"
            "<img data-zx-remote-src=\"http://x.example/p?a=1&amp;b=2\"><img src=\"cid:c\"><img>");
  // The count goes by tag, so the a.png used twice counts twice and the total is 3.
  EXPECT_EQ(got.count, 3u);
  // The list holds a repeated URL once and in decoded form: the HTML keeps "&amp;" where the list
  // has "&".
  EXPECT_EQ(got.blocked_urls,
            (std::vector<std::string>{"https://x.example/a.png", "http://x.example/p?a=1&b=2"}));
}

// A ">" inside an attribute value ends no tag: the source after it is still found and disarmed.
TEST(RemoteImages, AttributeTextCannotHideALiveSource) {
  const SanitizedHtml got =
      sanitize_and_block_remote_images("<img alt=\"x>y src=&quot;z\" src=\"https://x.example/t.gif\">");
  // The quote inside alt must stay escaped. Written raw, it would end the attribute early and turn
  // the rest of its text into markup.
  EXPECT_EQ(got.html, "<img alt=\"x>y src=&quot;z\" data-zx-remote-src=\"https://x.example/t.gif\">");
  EXPECT_EQ(got.count, 1u);
  // The leading blank makes the search find a real src attribute and not the tail of
  // data-zx-remote-src.
  EXPECT_EQ(got.html.find(" src=\"https"), std::string::npos);
}

TEST(RemoteImages, SanitizeHtmlDropsRemoteSourcesEntirely) {
  // A data-zx-remote-src that the message brought along is removed together with the remote src.
  EXPECT_EQ(sanitize_html("<img src=\"https://x.example/a.png\" data-zx-remote-src=\"https://x.example/b\">"),
            "<img>");
}

TEST(Sanitizer, SurvivesUnboundedNesting) {
  constexpr int kDepth = 300000;
  std::string html;
  for (int i = 0; i < kDepth; ++i) html += "<span>";
  html += "x";
  const std::string out = sanitize_html(html);
  // Per kept level there are 6 characters for "<span>" and 7 for "</span>", with 1 more for the
  // "x". The input closes nothing, so the end tags are added by the sanitiser.
  EXPECT_EQ(out.size(), kMaxHtmlNesting * (6 + 7) + 1u);  // nesting beyond the limit is flattened
  EXPECT_TRUE(out.starts_with("<span><span>"));
  // The innermost element starts after all the other opening tags, that is, after the limit less
  // one, at 6 characters each.
  EXPECT_EQ(out.find("<span>x</span>"), (kMaxHtmlNesting - 1) * 6u);
  EXPECT_TRUE(out.ends_with("</span></span>"));
}

TEST(HtmlPolicy, AttributeFilter) {
  struct Case {
    bool allow_remote;
    std::string element, attribute, value;
    // The value to write, or nothing when the whole attribute has to go.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {true, "img", "src", " https://x.example/a ", "https://x.example/a"},
      {false, "img", "src", "https://x.example/a", std::nullopt},
      {true, "img", "src", "http://", "http://"},
      {true, "img", "src", "//x.example/a", std::nullopt},
      {false, "img", "src", "CID:abc", "CID:abc"},
      {false, "img", "src", "data:image/gif;base64", std::nullopt},  // the prefix ends with its comma
      {false, "img", "src", "data:image/gif;base64,R0", "data:image/gif;base64,R0"},
      {false, "a", "href", " http://x ", "http://x"},
      {false, "a", "href", "ftp://x", std::nullopt},
      {false, "p", "ONCLICK", "x", std::nullopt},
      {false, "p", "o", "x", "x"},
      {false, "p", "style", "color:red", std::nullopt},
      {false, "img", "srcset", "a 1x", std::nullopt},
      {false, "span", "title", " vbscript:x", std::nullopt},
      {false, "span", "title", " plain ", " plain "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter_html_attribute(c.allow_remote, c.element, c.attribute, c.value), c.want)
        << c.element << " " << c.attribute << "=" << c.value;
  }
}

TEST(HtmlPolicy, ImageTypesAndAttributeDecoding) {
  // Parameters after the ";" are ignored, case and blanks do not matter, and image/jpg is answered
  // as image/jpeg. SVG is refused because it is a document that can carry script.
  EXPECT_EQ(is_allowed_image_mime(" Image/JPG ; q=1"), "image/jpeg");
  EXPECT_EQ(is_allowed_image_mime("image/webp"), "image/webp");
  EXPECT_EQ(is_allowed_image_mime("image/svg+xml"), std::nullopt);
  EXPECT_TRUE(is_allowed_data_image("  DATA:IMAGE/JPG;BASE64,x"));
  EXPECT_FALSE(is_allowed_data_image("data:image/bmp;base64,x"));
  EXPECT_EQ(decode_html_attribute("a&amp;quot;b&#39;&lt;&gt;"), "a\"b'<>");
}

}  // namespace
}  // namespace zx::mail
