#include "mail/content/html_nesting.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"

namespace zx::mail {
namespace {

bool is_tag_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_one_of(GumboTag tag, std::initializer_list<GumboTag> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool is_void(GumboTag tag) {
  return is_one_of(tag, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
                         GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMG,
                         GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM,
                         GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR});
}

// Elements whose content the HTML tokenizer reads as text up to their end tag.
bool is_raw_text(GumboTag tag) {
  return is_one_of(tag,
                   {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
                    GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE, GUMBO_TAG_PLAINTEXT});
}

// Start tags that close an open element of their own kind (or a paragraph) instead of nesting in it.
bool closes_open(GumboTag open, GumboTag start) {
  switch (start) {
    case GUMBO_TAG_LI:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_P:
      return open == start || open == GUMBO_TAG_P;
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
      return is_one_of(open, {GUMBO_TAG_DT, GUMBO_TAG_DD, GUMBO_TAG_P});
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      return is_one_of(open, {GUMBO_TAG_TD, GUMBO_TAG_TH});
    case GUMBO_TAG_TR:
      return is_one_of(open, {GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR});
    default:
      return open == GUMBO_TAG_P &&
             is_one_of(start,
                       {GUMBO_TAG_DIV, GUMBO_TAG_TABLE, GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_BLOCKQUOTE,
                        GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_PRE, GUMBO_TAG_CENTER});
  }
}

// The formatting elements of the HTML5 parser, which it reopens in every later block until their
// end tag comes, however the blocks around them were closed.
constexpr std::array<GumboTag, 14> kFormattingTags = {
    GUMBO_TAG_A,      GUMBO_TAG_B,      GUMBO_TAG_BIG,  GUMBO_TAG_CODE, GUMBO_TAG_EM,
    GUMBO_TAG_FONT,   GUMBO_TAG_I,      GUMBO_TAG_NOBR, GUMBO_TAG_S,    GUMBO_TAG_SMALL,
    GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT,   GUMBO_TAG_U};

// Elements that start a scope of their own for reopened formatting (table cells, captions, objects).
bool is_formatting_scope(GumboTag tag) {
  return is_one_of(tag, {GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_CAPTION, GUMBO_TAG_OBJECT, GUMBO_TAG_APPLET,
                         GUMBO_TAG_MARQUEE, GUMBO_TAG_TEMPLATE});
}

// How many formatting elements of each kind are open (started, their end tag not yet seen) in the
// current scope: the parser copies all of them into every later paragraph, so their number
// multiplies the size of the tree.
class OpenFormatting {
 public:
  // Whether one more may open; counts it when it may.
  bool open(GumboTag tag) {
    const std::size_t kind = kind_of(tag);
    if (kind == kNone) return true;
    if (counts_[kind] > 0 && (tag == GUMBO_TAG_A || tag == GUMBO_TAG_NOBR))
      return true;  // closes the open one
    if (total() >= kMaxOpenFormatting) return false;
    ++counts_[kind];
    return true;
  }

  void close(GumboTag tag) {
    const std::size_t kind = kind_of(tag);
    if (kind != kNone && counts_[kind] > 0) --counts_[kind];
  }

  void enter_scope() {
    saved_.push_back(counts_);
    counts_ = {};
  }

  void leave_scope() {
    if (saved_.empty()) return;
    counts_ = saved_.back();
    saved_.pop_back();
  }

 private:
  static constexpr std::size_t kNone = kFormattingTags.size();

  static std::size_t kind_of(GumboTag tag) {
    return static_cast<std::size_t>(std::find(kFormattingTags.begin(), kFormattingTags.end(), tag) -
                                    kFormattingTags.begin());
  }

  std::size_t total() const {
    std::size_t sum = 0;
    for (std::size_t count : counts_) sum += count;
    return sum;
  }

  std::array<std::size_t, kFormattingTags.size()> counts_{};
  std::vector<std::array<std::size_t, kFormattingTags.size()>> saved_;
};

struct OpenElement {
  GumboTag tag;
  std::string name;  // lower case; compared only for tags libgumbo does not know
  bool operator==(const OpenElement& other) const {
    return tag == other.tag && (tag != GUMBO_TAG_UNKNOWN || name == other.name);
  }
};

// One tag as the scan read it: [begin, end) in the text.
struct Tag {
  OpenElement element;
  bool is_end = false;
  bool self_closing = false;
  std::size_t begin = 0, end = 0;
};

class NestingLimiter {
 public:
  NestingLimiter(std::string_view html, std::size_t max_depth) : html_(html), max_depth_(max_depth) {}

  std::optional<std::string> run() {
    std::size_t pos = html_.find('<');
    while (pos != std::string_view::npos && pos < html_.size()) pos = html_.find('<', step(pos));
    if (!dropped_) return std::nullopt;
    out_.append(html_.substr(copied_));
    return std::move(out_);
  }

 private:
  // Handles the markup that starts with the "<" at `pos`; answers where the scan goes on.
  std::size_t step(std::size_t pos) {
    const std::string_view rest = html_.substr(pos);
    if (rest.starts_with("<!--")) return comment_end(pos + 4);
    if (rest.starts_with("<!") || rest.starts_with("<?")) return bogus_comment_end(pos + 2);
    if (rest.starts_with("</")) {
      if (rest.size() > 2 && is_ascii_letter(rest[2])) return end_tag(read_tag(pos, true));
      return rest.size() > 2 && rest[2] == '>' ? pos + 3 : bogus_comment_end(pos + 2);
    }
    if (rest.size() > 1 && is_ascii_letter(rest[1])) return start_tag(read_tag(pos, false));
    return pos + 1;
  }

  std::size_t comment_end(std::size_t from) const {
    if (html_.substr(from).starts_with(">")) return from + 1;
    if (html_.substr(from).starts_with("->")) return from + 2;
    const std::size_t close = html_.find("-->", from);
    const std::size_t bang_close = html_.find("--!>", from);
    if (close == std::string_view::npos && bang_close == std::string_view::npos) return html_.size();
    return close < bang_close ? close + 3 : bang_close + 4;
  }

  std::size_t bogus_comment_end(std::size_t from) const {
    const std::size_t close = html_.find('>', from);
    return close == std::string_view::npos ? html_.size() : close + 1;
  }

  // Name and attributes up to the closing ">", read as the HTML5 tokenizer reads them: a quote
  // opens a value only right after "=", and "=" opens a value only after an attribute name.
  Tag read_tag(std::size_t begin, bool is_end) const {
    Tag tag;
    tag.is_end = is_end;
    tag.begin = begin;
    std::size_t pos = begin + (is_end ? 2 : 1);
    const std::size_t name_start = pos;
    while (pos < html_.size() && !is_tag_blank(html_[pos]) && html_[pos] != '/' && html_[pos] != '>') ++pos;
    tag.element.name = core::ascii_lower(html_.substr(name_start, pos - name_start));
    tag.element.tag =
        gumbo_tagn_enum(tag.element.name.data(), static_cast<unsigned>(tag.element.name.size()));
    bool after_name = false;
    while (pos < html_.size() && html_[pos] != '>') {
      const char c = html_[pos];
      tag.self_closing = c == '/' && pos + 1 < html_.size() && html_[pos + 1] == '>';
      if (c == '=' && after_name) {
        pos = attribute_value_end(pos + 1);
        after_name = false;
      } else {
        after_name = c != '/' && (after_name || !is_tag_blank(c));
        ++pos;
      }
    }
    tag.end = pos < html_.size() ? pos + 1 : html_.size();
    return tag;
  }

  // After "=": a quoted value to its closing quote, or an unquoted one to a blank or ">".
  std::size_t attribute_value_end(std::size_t pos) const {
    while (pos < html_.size() && is_tag_blank(html_[pos])) ++pos;
    if (pos < html_.size() && (html_[pos] == '"' || html_[pos] == '\'')) {
      const std::size_t close = html_.find(html_[pos], pos + 1);
      return close == std::string_view::npos ? html_.size() : close + 1;
    }
    while (pos < html_.size() && !is_tag_blank(html_[pos]) && html_[pos] != '>') ++pos;
    return pos;
  }

  // The end of a raw-text element's content: its end tag, or the end of the text.
  std::size_t raw_text_end(const Tag& tag) const {
    if (tag.element.tag == GUMBO_TAG_PLAINTEXT) return html_.size();
    const std::string closing = "</" + tag.element.name;
    for (std::size_t pos = tag.end;; pos += closing.size()) {
      pos = find_ascii_icase(closing, pos);
      if (pos == std::string_view::npos) return html_.size();
      const std::size_t after = pos + closing.size();
      if (after >= html_.size() || is_tag_blank(html_[after]) || html_[after] == '/' || html_[after] == '>') {
        return read_tag(pos, true).end;
      }
    }
  }

  std::size_t find_ascii_icase(std::string_view needle, std::size_t from) const {
    for (std::size_t pos = html_.find('<', from); pos != std::string_view::npos;
         pos = html_.find('<', pos + 1)) {
      if (core::ascii_iequals(html_.substr(pos, needle.size()), needle)) return pos;
    }
    return std::string_view::npos;
  }

  bool in_foreign_content() const { return foreign_depth_ > 0; }

  std::size_t start_tag(const Tag& tag) {
    const GumboTag kind = tag.element.tag;
    const bool raw_text = is_raw_text(kind) && !in_foreign_content();
    while (!open_.empty() && closes_open(open_.back().tag, kind)) pop();
    if (is_void(kind) || (tag.self_closing && in_foreign_content())) return tag.end;
    if (open_.size() >= max_depth_ || !formatting_.open(kind)) {
      drop(tag.begin, raw_text ? raw_text_end(tag) : tag.end);
      return raw_text ? raw_text_end(tag) : tag.end;
    }
    if (raw_text) return raw_text_end(tag);
    open_.push_back(tag.element);
    if (kind == GUMBO_TAG_SVG || kind == GUMBO_TAG_MATH) ++foreign_depth_;
    if (is_formatting_scope(kind)) formatting_.enter_scope();
    return tag.end;
  }

  std::size_t end_tag(const Tag& tag) {
    formatting_.close(tag.element.tag);
    const auto found = std::find(open_.rbegin(), open_.rend(), tag.element);
    if (found != open_.rend()) {
      const std::size_t keep = static_cast<std::size_t>(open_.rend() - found) - 1;
      while (open_.size() > keep) pop();
    }
    return tag.end;
  }

  void pop() {
    if (open_.back().tag == GUMBO_TAG_SVG || open_.back().tag == GUMBO_TAG_MATH) --foreign_depth_;
    if (is_formatting_scope(open_.back().tag)) formatting_.leave_scope();
    open_.pop_back();
  }

  void drop(std::size_t begin, std::size_t end) {
    if (!dropped_) out_.reserve(html_.size());
    dropped_ = true;
    out_.append(html_.substr(copied_, begin - copied_));
    copied_ = end;
  }

  std::string_view html_;
  std::size_t max_depth_;
  std::vector<OpenElement> open_;
  int foreign_depth_ = 0;
  OpenFormatting formatting_;
  bool dropped_ = false;
  std::string out_;
  std::size_t copied_ = 0;
};

}  // namespace

std::optional<std::string> limit_html_nesting(std::string_view html, std::size_t max_depth) {
  return NestingLimiter(html, max_depth).run();
}

}  // namespace zx::mail
