/*
 * Supplies the non-template half of the record readers: the wording of errors, the scalar readers,
 * and the handling of secret texts. The scalar readers check a node's kind and return either the
 * value or an error built on describe(). That shared wording matters, because the redaction step
 * finds a string in an error by describing the node again.
 */
#include "core/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace zx::core::json {
namespace {

// The shortest text that reads back as the same double, always with a fraction or an exponent.
std::string float_text(double v) {
  // Handled before the suffix step, which would otherwise turn "nan" into "nan.0".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, result.ptr);
  // Keeps floats distinct from integers in errors: 5.0 prints as "5" and becomes "5.0", while
  // "1e+300" stays as it is.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Int:
      return "integer `" + std::to_string(node.int_value) + "`";
    case Node::Kind::UInt:
      return "integer `" + std::to_string(node.uint_value) + "`";
    case Node::Kind::Float:
      return "floating point `" + float_text(node.float_value) + "`";
    case Node::Kind::String:
      return "string " + debug_quoted(node.text);
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Node& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// For a value of the right kind but out of range, as when read_integer meets 300 for a u8.
std::string invalid_value(const Node& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string element_count(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Turns `string "x", expected u16` into `a string, expected u16`. The match is exact, so errors
// must quote strings through describe().
std::string without_string_value(std::string error, const Node& found) {
  if (!found.is_string()) return error;
  const std::string shown = describe(found);
  if (const auto at = error.find(shown); at != std::string::npos) error.replace(at, shown.size(), "a string");
  return error;
}

void wipe_texts(Node& node) {
  wipe(node.text);
  for (Node& item : node.items) wipe_texts(item);
  for (Member& member : node.members) wipe_texts(member.value);
}

// Returns a copy; the node keeps its own text.
Read<std::string> read_string(const Node& node) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  return node.text;
}

Read<bool> read_bool(const Node& node) {
  if (node.kind != Node::Kind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

// Integers are accepted too, though beyond 2^53 they may be rounded to a nearby double.
Read<double> read_f64(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Float:
      return node.float_value;
    case Node::Kind::Int:
      return static_cast<double>(node.int_value);
    case Node::Kind::UInt:
      return static_cast<double>(node.uint_value);
    default:
      return std::unexpected(invalid_type(node, "f64"));
  }
}

}  // namespace zx::core::json
