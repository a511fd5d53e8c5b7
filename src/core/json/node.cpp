/*
 * Turns JSON into a tree of Node values, either from text through SAX events or from a value
 * already in memory. For text, a bracket scan first bounds the depth, then the parser's events
 * drive a builder that holds open containers on a stack and hands over the finished root. Both
 * routes store non-negative integers as UInt and negative ones as Int, so readers can rely on the
 * kind alone. Nodes own their children, and the destructor takes a tree apart without recursion.
 */
#include "core/json/node.hpp"

#include <nlohmann/json.hpp>

namespace zx::core::json {

// Children are moved to a flat list, and each node is emptied before it dies, so the nested
// destructor call returns at the first check.
Node::~Node() {
  if (items.empty() && members.empty()) return;
  std::vector<Node> pending;
  const auto detach_children = [&pending](Node& node) {
    for (Node& item : node.items) pending.push_back(std::move(item));
    node.items.clear();
    for (Member& member : node.members) pending.push_back(std::move(member.value));
    node.members.clear();
  };
  detach_children(*this);
  while (!pending.empty()) {
    // Moved out before the pop because detaching appends to pending, which may reallocate and
    // would leave a reference into it dangling.
    Node last = std::move(pending.back());
    pending.pop_back();
    detach_children(last);
  }
}

// Counts brackets without checking that they pair up; malformed text is left to the parser. With
// limit 2, "[[]]" passes and "[[[" is refused at the third bracket.
bool nesting_exceeds(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Linear scan in stored order. The pointer refers into members, so changing that vector can
// invalidate it.
const Node* Node::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

namespace {

// Builds a Node tree from nlohmann's SAX events. Unlike nlohmann's own DOM it keeps duplicate keys.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  // Stays empty unless the parser itself reports an error.
  std::string error;

  bool null() override { return put(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    // Int must hold only negative values, so "-0", which arrives here as 0, becomes UInt 0.
    if (v >= 0) {
      n.kind = Node::Kind::UInt;
      n.uint_value = static_cast<std::uint64_t>(v);
    } else {
      n.kind = Node::Kind::Int;
      n.int_value = v;
    }
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::UInt;
    n.uint_value = v;
    return put(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.float_value = v;
    return put(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Object;
    return open(std::move(n));
  }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    error = describe_parse_error(position, last_token, ex.what());
    return false;
  }

 private:
  // Open containers, innermost last. Children are attached when their container closes, so no
  // pointer into a growing vector is ever kept.
  std::vector<Node> stack_;
  std::vector<std::string> keys_;  // the key under which each open container will be stored
  // Set by key() and used up by the next put() or open(); close() refills it with the container's
  // own key.
  std::string pending_key_;

  static std::string describe_parse_error(std::size_t position, const std::string& last_token,
                                          std::string_view what) {
    // Must be tested first: "unexpected end of input" also contains "expected end of input", so
    // the other order would report cut-off text as trailing characters.
    if (last_token.empty() || what.find("unexpected end of input") != std::string_view::npos) {
      return "EOF while parsing a value";
    }
    if (what.find("expected end of input") != std::string_view::npos) return "trailing characters";
    return "invalid JSON at character " + std::to_string(position);
  }

  // Stores a finished value in the innermost open container, or as the root when none is open.
  bool put(Node n) {
    n.from_text = true;
    if (stack_.empty()) {
      root = std::move(n);
    } else if (stack_.back().kind == Node::Kind::Object) {
      stack_.back().members.push_back(Member{std::move(pending_key_), std::move(n)});
    } else {
      stack_.back().items.push_back(std::move(n));
    }
    return true;
  }
  bool open(Node n) {
    keys_.push_back(std::move(pending_key_));
    stack_.push_back(std::move(n));
    return true;
  }
  // For {"a":{"b":1}}, opening the inner object saves "a", since reading "b" overwrites the
  // pending key. Closing it restores "a", and put() then files the object under that key in the
  // outer one.
  bool close() {
    Node done = std::move(stack_.back());
    stack_.pop_back();
    pending_key_ = std::move(keys_.back());
    keys_.pop_back();
    return put(std::move(done));
  }
};

}  // namespace

std::expected<Node, std::string> parse_json_text(std::string_view text) {
  if (nesting_exceeds(text)) {
    return std::unexpected("JSON nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
  }
  TreeBuilder builder;
  // The final true makes the parser demand the end of input after the value.
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  // A member is not moved implicitly on return; without the move the whole tree would be copied.
  return std::move(builder.root);
}

// Recurses once per nesting level and leaves from_text false. Discarded and binary values come out
// as Null.
Node from_json_value(const nlohmann::json& value) {
  Node n;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      break;
    case nlohmann::json::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      if (v >= 0) {
        n.kind = Node::Kind::UInt;
        n.uint_value = static_cast<std::uint64_t>(v);
      } else {
        n.kind = Node::Kind::Int;
        n.int_value = v;
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      n.kind = Node::Kind::UInt;
      n.uint_value = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.float_value = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.kind = Node::Kind::String;
      n.text = value.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n.kind = Node::Kind::Array;
      for (const auto& item : value) n.items.push_back(from_json_value(item));
      break;
    case nlohmann::json::value_t::object:
      n.kind = Node::Kind::Object;
      for (const auto& [k, v] : value.items()) n.members.push_back(Member{k, from_json_value(v)});
      break;
    case nlohmann::json::value_t::binary:
      break;
  }
  return n;
}

}  // namespace zx::core::json
