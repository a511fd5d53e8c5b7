/*
 * Parses mail HTML into a tree and writes a new document from it, so the output holds only tags
 * and attributes this code chose to write. MailSanitizer::clean builds the tree and hands its root
 * to a Serialiser, which walks it with its own stack of steps. Each element is removed with its
 * content, unwrapped or written, as the policy functions decide. Remote image sources are
 * collected on the way, in the same result as the HTML.
 */
#include "mail/content/html_sanitizer.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/text.hpp"
#include "mail/content/html_policy.hpp"
#include "mail/content/html_tree.hpp"

namespace zx::mail {
namespace {

std::string element_name(const GumboElement& element) {
  // Tags libgumbo does not know have no normalised name, so theirs is cut from the source text,
  // working on a copy of the piece, and lowered to suit the policy lists.
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  return core::ascii_lower(std::string_view(original.data, original.length));
}

// Covers the void elements on the allow-list. One added there must be added here too, or it gets
// an end tag, and a parser reads "</br>" as a second line break.
bool is_void_element(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area", "br", "col", "hr", "img", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

// Only the value is escaped, so the name must come from an allow-list or a constant.
void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out += name;
  out += "=\"";
  core::append_html_escaped(out, value, core::HtmlContext::QuotedAttribute);
  out.push_back('"');
}

// One step of the walk: a node to visit, or the end tag of an element already opened.
struct Step {
  const GumboNode* node = nullptr;
  std::string close_tag;
};

// Serves one run, which moves the result out. The steps point into the parsed tree, so the tree
// must outlive the walk.
class Serialiser {
 public:
  Serialiser(bool allow_remote, bool disarm, std::size_t size_hint)
      : allow_remote_(allow_remote), disarm_(disarm) {
    result_.html.reserve(size_hint + 64);
  }

  // Iterative on purpose: mail nests elements without bound, and a recursive walk would let one
  // message exhaust the stack.
  SanitizedHtml run(const GumboNode* root) {
    // The root itself is not written, only what it contains.
    push_children(root);
    while (!steps_.empty()) {
      // Taken off the stack before the visit, because visiting pushes new steps and may move the
      // vector's storage.
      Step step = std::move(steps_.back());
      steps_.pop_back();
      if (step.node == nullptr) {
        result_.html += "</" + step.close_tag + ">";
      } else {
        visit(step.node);
      }
    }
    return std::move(result_);
  }

 private:
  void push_children(const GumboNode* node) {
    const GumboVector& children = node->v.element.children;
    // Pushed last to first, so the first child is on top and the output keeps document order.
    for (unsigned i = children.length; i > 0; --i) {
      steps_.push_back({static_cast<const GumboNode*>(children.data[i - 1]), {}});
    }
  }

  void visit(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        core::append_html_escaped(result_.html, node->v.text.text, core::HtmlContext::Text);
        return;
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_DOCUMENT:
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        visit_element(node);
        return;
    }
  }

  void visit_element(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    const std::string name = element_name(element);
    // This test must come before unwrapping, which would otherwise pour a script's source into the
    // message as text.
    if (is_html_element_removed_with_content(name) || is_isindex_expansion(node)) return;
    const bool allowed = element.tag_namespace == GUMBO_NAMESPACE_HTML && node->type == GUMBO_NODE_ELEMENT &&
                         is_allowed_html_element(name);
    if (!allowed) {  // unwrapped: the children take its place
      push_children(node);
      return;
    }
    result_.html += "<" + name;
    append_attributes(name, element.attributes);
    // The allow-list has no "rel" for links, so the mail's own value is gone and this one is never
    // a duplicate.
    if (name == "a") append_attribute(result_.html, "rel", kLinkRel);
    result_.html += ">";
    if (is_void_element(name)) return;
    // The end tag goes below the children and so comes out after all of them: for "<b>x<br></b>"
    // the stack is "</b>", br, x from the bottom up.
    steps_.push_back({nullptr, name});
    push_children(node);
  }

  void append_attributes(const std::string& element, const GumboVector& attributes) {
    for (unsigned i = 0; i < attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
      const std::string_view name = attribute->name;
      if (!is_allowed_html_attribute(element, name)) continue;
      if (is_url_html_attribute(name) && !has_allowed_url_scheme(attribute->value)) continue;
      std::optional<std::string> value =
          filter_html_attribute(allow_remote_, element, name, attribute->value);
      if (!value) continue;
      // Without allow_remote_ the filter has already dropped remote sources, so nothing is counted
      // or listed here.
      if (disarm_ && element == "img" && name == "src" && is_acceptable_remote_image_url(*value)) {
        block_remote_source(*value);
        append_attribute(result_.html, kRemoteSrcAttribute, *value);
      } else {
        append_attribute(result_.html, name, *value);
      }
    }
  }

  void block_remote_source(const std::string& url) {
    ++result_.count;
    // insert reports true only for a new URL: sources A, B, A give a count of 3 and the list A, B.
    if (seen_urls_.insert(url).second) result_.blocked_urls.push_back(url);
  }

  bool allow_remote_;
  bool disarm_;
  SanitizedHtml result_;
  std::vector<Step> steps_;
  std::unordered_set<std::string> seen_urls_;
};

}  // namespace

SanitizedHtml MailSanitizer::clean(std::string_view html, bool disarm_remote_images) const {
  const HtmlTree fragment(html, HtmlParse::Fragment);
  if (fragment.root() == nullptr) return {};
  return Serialiser(allow_remote_, disarm_remote_images, html.size()).run(fragment.root());
}

MailSanitizer build_html_sanitizer(bool allow_remote) {
  return MailSanitizer(allow_remote);
}

}  // namespace zx::mail
