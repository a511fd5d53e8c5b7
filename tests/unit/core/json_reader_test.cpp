/*
 * Tests the JSON code in its two stages: text is parsed into a tree of nodes, then typed readers
 * take a value from a node or return an error sentence. The sentences are compared word for word,
 * so a change of wording breaks these tests. Depth is tested both when parsing and when a tree is
 * freed.
 */
#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace zx::core::json {
namespace {

// A failed parse is recorded and gives a default node, so the calling test can go on without
// reading a missing result.
Node parse(std::string_view text) {
  auto node = parse_json_text(text);
  EXPECT_TRUE(node.has_value()) << text;
  return node ? *node : Node{};
}

TEST(JsonText, KeepsDuplicateKeysAndNumberKinds) {
  // The sign decides between the two integer kinds. The last number is 2^64 - 1, the largest
  // unsigned 64-bit value, which a double could not hold exactly.
  const Node n = parse(R"({"a":1,"a":-2,"b":1.5,"c":18446744073709551615})");
  ASSERT_EQ(n.members.size(), 4u);
  EXPECT_EQ(n.members[0].value.kind, Node::Kind::UInt);
  EXPECT_EQ(n.members[1].value.kind, Node::Kind::Int);
  EXPECT_EQ(n.members[2].value.kind, Node::Kind::Float);
  EXPECT_EQ(n.members[3].value.uint_value, 18446744073709551615u);
}

TEST(JsonText, RefusesWhatIsNotOneValue) {
  for (std::string_view bad : {"", "   ", "[1,]", "[1 2]", "[] []", "[]x", "{\"a\":1", "nul", "'a'"}) {
    EXPECT_FALSE(parse_json_text(bad).has_value()) << bad;
  }
  EXPECT_TRUE(parse_json_text(" \t\r\n[ ] \n").has_value());
}

TEST(JsonText, RefusesNestingPastTheLimitWithoutBuildingIt) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_TRUE(parse_json_text(nested(kMaxNestingDepth)).has_value());
  // One level past the limit checks the boundary itself; 500,000 levels would exhaust the stack of
  // a parser that recursed before counting.
  for (const int depth : {kMaxNestingDepth + 1, 500'000}) {
    const auto refused = parse_json_text(nested(depth));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "JSON nested deeper than 512 levels");
  }
  // Brackets inside strings, escaped quotes included, do not count.
  EXPECT_TRUE(parse_json_text("[\"\\\"" + std::string(1000, '[') + "\"]").has_value());
}

TEST(JsonNode, FreesAVeryDeepTreeWithoutRecursion) {
  Node root;
  Node* tip = &root;
  // Builds a chain a million arrays deep by hand, since the parser would refuse it. Each vector
  // receives a single element, so `tip` is not invalidated by a reallocation.
  for (int i = 0; i < 1'000'000; ++i) {
    tip->kind = Node::Kind::Array;
    tip = &tip->items.emplace_back();
  }
  Node moved = std::move(root);
  EXPECT_EQ(moved.items.size(), 1u);
}  // both trees are freed here; a recursive destructor overflows the stack

TEST(JsonReader, IntegersAreCheckedForKindAndRange) {
  struct Case {
    std::string_view text;
    std::string expected;  // empty: reads
  };
  // The wording separates range from kind: 65536 and -1 are integers that do not fit, an invalid
  // value, while 1e3 is a whole number written as floating point, an invalid type.
  const Case cases[] = {
      {"993", ""},
      {"65535", ""},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"1.5", "invalid type: floating point `1.5`, expected u16"},
      {"1e3", "invalid type: floating point `1000.0`, expected u16"},
      {"\"80\"", "invalid type: string \"80\", expected u16"},
      {"null", "invalid type: null, expected u16"},
      {"true", "invalid type: boolean `true`, expected u16"},
  };
  for (const auto& c : cases) {
    auto v = read_integer<std::uint16_t>(parse(c.text));
    EXPECT_EQ(v.has_value() ? std::string() : v.error(), c.expected) << c.text;
  }
  EXPECT_EQ(read_integer<std::int64_t>(parse("-9223372036854775808")).value(), INT64_MIN);
  // 2^63, one more than the largest signed 64-bit integer.
  EXPECT_EQ(read_integer<std::int64_t>(parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
}

TEST(JsonReader, DescribesFoundValues) {
  EXPECT_EQ(read_string(parse("[1]")).error(), "invalid type: sequence, expected a string");
  EXPECT_EQ(read_string(parse("{}")).error(), "invalid type: map, expected a string");
  // The parser turns `\n` into a real newline and the message escapes it again, so the error stays
  // on one line.
  EXPECT_EQ(read_bool(parse("\"a\\nb\"")).error(), "invalid type: string \"a\\nb\", expected a boolean");
  // An integer is accepted where a floating-point number is wanted, though not the reverse.
  EXPECT_EQ(read_f64(parse("3")).value(), 3.0);
}

}  // namespace
}  // namespace zx::core::json
