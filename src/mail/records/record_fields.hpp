#pragma once
// A record's fields written once, as a tuple of (key, member) pairs in the record's declared order,
// from which its JSON writer, its JSON reader and the store's row reader are all made: a new member is
// one line of the list.
//
// The writer puts every member under its key, in list order, optional members as null when empty and
// lists as arrays of their items.
// The reader takes the object form (members in any order) or the positional form (values in list
// order); a member marked `optional` may be left out of either (off the end of the positional form),
// and then keeps its default value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace zx::mail {

template <class R, class T>
struct RecordField {
  std::string_view key;
  T R::*member;
  bool optional = false;
  bool stored = true;
};

template <class R, class T>
constexpr RecordField<R, T> field(std::string_view key, T R::*member) {
  return {key, member, false, true};
}

// A field whose key may be missing from what is read.
template <class R, class T>
constexpr RecordField<R, T> optional_field(std::string_view key, T R::*member) {
  return {key, member, true, true};
}

// A field of the record that is no column of its row: the store fills it after reading the row.
template <class R, class T>
constexpr RecordField<R, T> unstored_field(std::string_view key, T R::*member) {
  return {key, member, false, false};
}

template <class... F>
constexpr std::array<std::string_view, sizeof...(F)> field_keys(const std::tuple<F...>& fields) {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(F)>{f.key...}; },
                    fields);
}

template <class T>
core::json::Ordered json_value(const T& value) {
  return core::json::Ordered(value);
}

template <class T>
core::json::Ordered json_value(const std::optional<T>& value) {
  return core::json::or_null(value);
}

template <class T>
core::json::Ordered json_value(const std::vector<T>& list) {
  core::json::Ordered array = core::json::Ordered::array();
  for (const T& item : list) array.push_back(json_value(item));
  return array;
}

template <class R, class... T>
core::json::Ordered write_record_fields(const R& record, const std::tuple<RecordField<R, T>...>& fields) {
  core::json::Ordered out = core::json::Ordered::object();
  std::apply([&](const auto&... f) { ((out[std::string(f.key)] = json_value(record.*f.member)), ...); },
             fields);
  return out;
}

// The reader's field for one member, by the member's type.
template <class R, class T>
core::json::Field<R> json_field(const RecordField<R, T>& f) {
  core::json::Field<R> read;
  if constexpr (std::is_same_v<T, std::string>)
    read = core::json::string_field<R>(f.key, f.member);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    read = core::json::optional_string_field<R>(f.key, f.member);
  else if constexpr (std::is_same_v<T, bool>)
    read = core::json::bool_field<R>(f.key, f.member);
  else
    read = core::json::integer_field<R, T>(f.key, f.member);
  if (!f.optional) return read;
  const auto member = f.member;
  return core::json::optional_field<R>(
      std::move(read), [member](R& r) { r.*member = {}; }, /*in_array=*/true);
}

template <class R, class... T>
std::array<core::json::Field<R>, sizeof...(T)> json_fields(const std::tuple<RecordField<R, T>...>& fields) {
  return std::apply(
      [](const auto&... f) { return std::array<core::json::Field<R>, sizeof...(T)>{json_field(f)...}; },
      fields);
}

}  // namespace zx::mail
