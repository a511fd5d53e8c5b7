#pragma once
// An HTML fragment parsed by the HTML5 rules (libgumbo), in body context.
//
// The whole tree lives in one arena that is released at once: libgumbo frees its trees
// recursively, which a deeply nested message could turn into a stack overflow. Parse errors are
// not recorded.
#include <gumbo.h>

#include <memory>
#include <string_view>

namespace zx::mail {

class HtmlArena;

class HtmlFragment {
 public:
  explicit HtmlFragment(std::string_view html);
  ~HtmlFragment();
  HtmlFragment(const HtmlFragment&) = delete;
  HtmlFragment& operator=(const HtmlFragment&) = delete;

  // The synthetic root whose children are the fragment's nodes; null when parsing failed.
  const GumboNode* root() const { return root_; }

 private:
  std::unique_ptr<HtmlArena> arena_;
  const GumboNode* root_ = nullptr;
};

}  // namespace zx::mail
