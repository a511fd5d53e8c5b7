#pragma once
// HTML parsed by the HTML5 rules (libgumbo): as a fragment in body context, or as a document.
//
// The whole tree lives in one arena that is released at once: libgumbo frees its trees
// recursively, which a deeply nested message could turn into a stack overflow. Parse errors are
// not recorded. Nesting beyond `kMaxHtmlNesting` is flattened before parsing (html_nesting.hpp), so
// the parse takes time in proportion to the size of the HTML.
#include <gumbo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

class HtmlArena;

enum class HtmlParse { Fragment, Document };

class HtmlTree {
 public:
  HtmlTree(std::string_view html, HtmlParse mode);
  ~HtmlTree();
  HtmlTree(const HtmlTree&) = delete;
  HtmlTree& operator=(const HtmlTree&) = delete;

  // The html element: for a fragment, its children are the fragment's nodes. Null when parsing
  // failed.
  const GumboNode* root() const { return root_; }

 private:
  std::unique_ptr<HtmlArena> arena_;
  std::optional<std::string> flattened_;  // the parsed text when nesting was limited; the tree points into it
  const GumboNode* root_ = nullptr;
};

// Whether the parser wrote the node itself in place of an <isindex>: a form with an English prompt
// ("This is a searchable index...") that the sender never wrote. Readers drop it whole.
inline bool is_isindex_expansion(const GumboNode* node) {
  return (node->parse_flags & GUMBO_INSERTION_FROM_ISINDEX) != 0;
}

}  // namespace zx::mail
