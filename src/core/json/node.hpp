#pragma once
// A parsed JSON value that keeps what strict record readers need to see: every member of an object
// in text order, a key given twice included, and the kind of each number as it was written.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zx::core::json {

struct Member;

struct Node {
  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) noexcept = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) noexcept = default;
  // Frees the children with a loop instead of recursion, so no tree depth can exhaust the stack.
  ~Node();

  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Kind::Int: a negative integer
  std::uint64_t uint_value = 0;  // Kind::UInt: a non-negative integer
  double float_value = 0;        // Kind::Float: a fraction, an exponent, or an integer too large
  std::string text;
  std::vector<Node> items;
  std::vector<Member> members;
  // True when the value came from JSON text; only then can an object hold a key twice and an array be
  // "too long" by trailing text, so a few errors read differently.
  bool from_text = false;

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }

  // The first member named `key`, or nullptr.
  const Node* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Node value;
};

// Containers may nest this deep; deeper text is refused before a tree is built (real arguments and
// server answers nest a handful of levels).
inline constexpr int kMaxNestingDepth = 512;

// Whether `text` opens more than `limit` arrays or objects inside each other (strings skipped). A cheap
// scan for callers that hand the text to a parser that would otherwise build the tree first.
bool nesting_exceeds(std::string_view text, int limit = kMaxNestingDepth);

// Parses exactly one JSON value; white space (space, tab, line feed, carriage return) may surround it,
// nothing else may follow it. The error is the reader's text; text nested deeper than kMaxNestingDepth is
// refused.
std::expected<Node, std::string> parse_json_text(std::string_view text);

// The same tree for a value already parsed in memory (it must nest no deeper than kMaxNestingDepth).
Node from_json_value(const nlohmann::json& value);

}  // namespace zx::core::json
