/*
 * Converts between HTML and plain text and shortens text for previews. html_to_text parses the
 * document and walks its nodes, passing text to a TextWriter that collapses blanks.
 * text_outside_tags does no parsing and merely cuts from each "<" to the next ">". text_to_html
 * and make_snippet work on plain text, and none of the four calls another.
 */
#include "mail/content/html_text.hpp"

#include <vector>

#include "core/text.hpp"
#include "mail/content/html_tree.hpp"

namespace zx::mail {
namespace {

bool is_html_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_skipped_element(GumboTag tag) {
  return tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_SCRIPT ||
         tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_TITLE;
}

// A run of blanks is only remembered, and becomes one space when the next visible character
// arrives, even in a later text node. Blanks at the start, after a line break or at the end thus
// leave nothing: "a <br> b" gives "a", a line break and "b".
class TextWriter {
 public:
  void text(std::string_view text) {
    for (char c : text) {
      if (is_html_blank(c)) {
        pending_space_ = true;
        continue;
      }
      if (pending_space_ && !out_.empty() && out_.back() != '\n') out_.push_back(' ');
      pending_space_ = false;
      out_.push_back(c);
    }
  }
  void line_break() {
    out_.push_back('\n');
    pending_space_ = false;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_space_ = false;
};

}  // namespace

std::string html_to_text(std::string_view html) {
  const HtmlTree tree(html, HtmlParse::Document);
  if (tree.root() == nullptr) return {};
  TextWriter writer;
  // A null node stands for the end of a paragraph. Iterative: nesting depth is unbounded.
  std::vector<const GumboNode*> steps = {tree.root()};
  while (!steps.empty()) {
    const GumboNode* node = steps.back();
    steps.pop_back();
    if (node == nullptr) {
      writer.line_break();
      continue;
    }
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA) {
      writer.text(node->v.text.text);
      continue;
    }
    if (node->type != GUMBO_NODE_ELEMENT) continue;  // comments, templates
    const GumboElement& element = node->v.element;
    if (is_skipped_element(element.tag) || is_isindex_expansion(node)) continue;
    if (element.tag == GUMBO_TAG_BR) {
      writer.line_break();
      continue;
    }
    // Pushed before the children, so the break is written after the paragraph's text:
    // "<p>a</p><p>b</p>" gives "a" and "b", each followed by a line break.
    if (element.tag == GUMBO_TAG_P) steps.push_back(nullptr);
    for (unsigned i = element.children.length; i > 0; --i) {
      steps.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
    }
  }
  return writer.take();
}

std::string text_to_html(std::string_view text) {
  std::string out = "<html><body>";
  // The wrapper tags take 12 + 14 = 26 bytes, so 32 covers them; line breaks and escapes may still
  // make the string grow.
  out.reserve(text.size() + 32);
  for (char c : text) {
    // Dropped so that CRLF gives one "<br/>", not two.
    if (c == '\r') continue;
    if (c == '\n') {
      out += "<br/>";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out.push_back(c);
    }
  }
  out += "</body></html>";
  return out;
}

std::string text_outside_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] != '<') {
      out.push_back(html[i]);
      continue;
    }
    // The space keeps words apart: "a<br>b" becomes "a b".
    out.push_back(' ');
    const std::size_t end = html.find('>', i);
    // A "<" with no ">" after it drops the rest of the text.
    if (end == std::string_view::npos) break;
    i = end;
  }
  return out;
}

// Counts code points, not bytes, and copies each one whole, so the cut cannot split a UTF-8
// sequence.
std::string make_snippet(std::string_view text) {
  std::string joined;
  std::size_t chars = 0;
  std::size_t pos = 0;
  bool in_word = false;
  while (pos < text.size() && chars < kSnippetChars) {
    const std::size_t start = pos;
    const char32_t cp = core::next_code_point(text, pos);
    if (core::is_unicode_white_space(cp)) {
      in_word = false;
      continue;
    }
    if (!in_word && !joined.empty()) {
      joined.push_back(' ');
      // The joining space counts too. Without this stop, the character after it would exceed the
      // limit by one.
      if (++chars == kSnippetChars) break;
    }
    in_word = true;
    joined.append(text.substr(start, pos - start));
    ++chars;
  }
  return joined;
}

}  // namespace zx::mail
