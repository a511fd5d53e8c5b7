#pragma once
// Strict readers of JSON values into records. Keys are matched exactly, unknown keys are skipped, a key
// given twice and a missing required key are refused, values of the wrong type are refused, integers
// are checked for kind and range, and a record may also come as a positional array.
//
// Error texts follow one grammar, which the command layer shows inside its argument error:
//   invalid type: {found}, expected {what}      invalid value: {found}, expected {what}
//   duplicate field `{key}`    missing field `{key}`    invalid length {n}, expected {what}
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/node.hpp"

namespace zx::core::json {

template <class T>
using Read = std::expected<T, std::string>;

// How the found value is named in errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& node);

std::string invalid_type(const Node& found, std::string_view expected);
std::string invalid_value(const Node& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// "1 element", "3 elements": how a record's length is named in errors.
std::string element_count(std::size_t n);

Read<std::string> read_string(const Node& node);
Read<bool> read_bool(const Node& node);
Read<double> read_f64(const Node& node);

// The name of an integer type in errors, as "u16" or "i64".
template <std::integral T>
constexpr std::string_view integer_type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  return "integer";
}

template <std::integral T>
Read<T> read_integer(const Node& node) {
  const std::string_view name = integer_type_name<T>();
  if (node.kind == Node::Kind::UInt) {
    if (node.uint_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value(node, name));
    }
    return static_cast<T>(node.uint_value);
  }
  if (node.kind == Node::Kind::Int) {
    if constexpr (std::is_unsigned_v<T>) {
      return std::unexpected(invalid_value(node, name));
    } else {
      if (node.int_value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return std::unexpected(invalid_value(node, name));
      }
      return static_cast<T>(node.int_value);
    }
  }
  return std::unexpected(invalid_type(node, name));
}

// null reads as no value; anything else goes to `read`.
template <class F>
auto read_optional(const Node& node, F&& read)
    -> Read<std::optional<typename decltype(read(node))::value_type>> {
  using T = typename decltype(read(node))::value_type;
  if (node.is_null()) return std::optional<T>{};
  auto value = read(node);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>{std::move(*value)};
}

// A JSON array whose elements each go to `read`; the first failing element fails the whole list.
template <class F>
auto read_sequence(const Node& node, F&& read)
    -> Read<std::vector<typename decltype(read(node))::value_type>> {
  using T = typename decltype(read(node))::value_type;
  if (!node.is_array()) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    auto value = read(item);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}

// One field of a record, in the record's declared (positional) order.
template <class R>
struct Field {
  std::string_view key;
  // Stores the value read from `node` into the record, or says why it cannot.
  std::function<Read<void>(const Node& node, R& record)> read;
  // What a missing key gives in the object form; empty means the key is required.
  std::function<void(R& record)> when_missing = {};
  // Whether the positional form may stop before this field (it then takes `when_missing` too).
  bool may_end_array_before = false;
};

// Marks a field that may be left out of an object (and, with `in_array`, off the end of an array).
template <class R>
Field<R> optional_field(Field<R> field, std::type_identity_t<std::function<void(R&)>> when_missing,
                        bool in_array = false) {
  field.when_missing = std::move(when_missing);
  field.may_end_array_before = in_array;
  return field;
}

// Reads a record given as an object (members in any order) or as an array (values by position).
// `struct_name` is the record's name, as "AddressEntry", which errors quote as "struct AddressEntry".
template <class R>
Read<R> read_record(const Node& node, std::string_view struct_name, std::span<const Field<R>> fields,
                    R record = {}) {
  const std::string expected_struct = "struct " + std::string(struct_name);
  if (node.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const Member& member : node.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != member.key) continue;
        if (seen[i]) return std::unexpected(duplicate_field(member.key));
        seen[i] = true;
        if (auto ok = fields[i].read(member.value, record); !ok)
          return std::unexpected(std::move(ok.error()));
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) continue;
      if (!fields[i].when_missing) return std::unexpected(missing_field(fields[i].key));
      fields[i].when_missing(record);
    }
    return record;
  }
  if (node.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < node.items.size()) {
        if (auto ok = fields[i].read(node.items[i], record); !ok)
          return std::unexpected(std::move(ok.error()));
      } else if (fields[i].may_end_array_before && fields[i].when_missing) {
        fields[i].when_missing(record);
      } else {
        return std::unexpected(invalid_length(i, expected_struct + " with " + element_count(fields.size())));
      }
    }
    if (node.items.size() > fields.size()) {
      if (node.from_text) return std::unexpected(std::string("trailing characters"));
      return std::unexpected(invalid_length(node.items.size(), "fewer elements in array"));
    }
    return record;
  }
  return std::unexpected(invalid_type(node, expected_struct));
}

template <class R, std::size_t N>
Read<R> read_record(const Node& node, std::string_view struct_name, const std::array<Field<R>, N>& fields,
                    R record = {}) {
  return read_record<R>(node, struct_name, std::span<const Field<R>>(fields), std::move(record));
}

// Field helpers for the common member types: `key` and a pointer to the record's member.
template <class R>
Field<R> string_field(std::string_view key, std::string R::*member) {
  return {key, [member](const Node& n, R& r) -> Read<void> {
            auto v = read_string(n);
            if (!v) return std::unexpected(std::move(v.error()));
            r.*member = std::move(*v);
            return {};
          }};
}

template <class R>
Field<R> optional_string_field(std::string_view key, std::optional<std::string> R::*member) {
  return {key, [member](const Node& n, R& r) -> Read<void> {
            auto v = read_optional(n, read_string);
            if (!v) return std::unexpected(std::move(v.error()));
            r.*member = std::move(*v);
            return {};
          }};
}

template <class R>
Field<R> optional_bool_field(std::string_view key, std::optional<bool> R::*member) {
  return {key, [member](const Node& n, R& r) -> Read<void> {
            auto v = read_optional(n, read_bool);
            if (!v) return std::unexpected(std::move(v.error()));
            r.*member = *v;
            return {};
          }};
}

template <class R>
Field<R> bool_field(std::string_view key, bool R::*member) {
  return {key, [member](const Node& n, R& r) -> Read<void> {
            auto v = read_bool(n);
            if (!v) return std::unexpected(std::move(v.error()));
            r.*member = *v;
            return {};
          }};
}

template <class R, std::integral T>
Field<R> integer_field(std::string_view key, T R::*member) {
  return {key, [member](const Node& n, R& r) -> Read<void> {
            auto v = read_integer<T>(n);
            if (!v) return std::unexpected(std::move(v.error()));
            r.*member = *v;
            return {};
          }};
}

template <class R, std::integral T>
Field<R> optional_integer_field(std::string_view key, std::optional<T> R::*member) {
  return {key, [member](const Node& n, R& r) -> Read<void> {
            auto v = read_optional(n, read_integer<T>);
            if (!v) return std::unexpected(std::move(v.error()));
            r.*member = *v;
            return {};
          }};
}

// Records that carry secrets (passwords, tokens) must not let them reach an error text: a string found
// where it does not belong is named by its kind only, and a field's error names the field.
std::string without_string_value(std::string error, const Node& found);

template <class R>
Field<R> secret_field(Field<R> field) {
  field.read = [inner = std::move(field.read), key = field.key](const Node& n, R& r) -> Read<void> {
    auto ok = inner(n, r);
    if (ok) return ok;
    return std::unexpected(without_string_value(std::move(ok.error()), n) + " in field `" + std::string(key) +
                           "`");
  };
  return field;
}

// Overwrites every text of a parsed tree that held secrets, before it is released.
void wipe_texts(Node& node);

// Reads JSON text as one value with `read`; the text must hold that value and nothing after it.
template <class F>
auto read_text(std::string_view text, F&& read) -> decltype(read(std::declval<const Node&>())) {
  auto node = parse_json_text(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return read(*node);
}

}  // namespace zx::core::json
