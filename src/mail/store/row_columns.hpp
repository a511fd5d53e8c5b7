#pragma once
// A row mapper as one list of columns: each entry names the column as the query selects it and the
// record's member it fills, and the columns are read in list order by a cursor, so the query's column
// list and the mapper cannot drift apart and a new column is one line.
//
// Reading by the member's type: texts, optional texts, integers and optional integers as they are,
// flags as any non-zero value, unsigned numbers (sizes, UIDs, ports) with negatives as 0 and the low
// bits kept, lists from their JSON text (an unreadable list reads as empty). A value of the wrong type
// (a NULL in a text column) fails the whole read through the `RowReader`.
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/sqlite.hpp"
#include "mail/records/address_entry.hpp"
#include "mail/records/attachment_dto.hpp"
#include "mail/records/record_fields.hpp"
#include "mail/records/rule_records.hpp"

namespace zx::mail {

class ColumnCursor {
 public:
  explicit ColumnCursor(core::RowReader& row) : row_(row) {}

  void read(std::string& out) { out = row_.text(next_++); }
  void read(std::optional<std::string>& out) { out = row_.optional_text(next_++); }
  void read(std::int64_t& out) { out = row_.integer(next_++); }
  void read(std::optional<std::int64_t>& out) { out = row_.optional_integer(next_++); }
  void read(bool& out) { out = row_.flag(next_++); }
  // A placeholder's negative UID (journal_entries.hpp) reads as 0.
  template <std::unsigned_integral U>
  requires(!std::is_same_v<U, bool>) void read(U& out) {
    const std::int64_t value = row_.integer(next_++);
    out = value < 0 ? U{0} : static_cast<U>(value);
  }
  void read(std::vector<std::string>& out);
  void read(std::vector<AddressEntry>& out);
  void read(std::vector<AttachmentDto>& out);
  void read(std::vector<RuleCondition>& out);
  void read(std::vector<RuleAction>& out);

 private:
  core::RowReader& row_;
  int next_ = 0;
};

template <class R>
struct Column {
  std::string sql;
  std::function<void(ColumnCursor&, R&)> read;
};

template <class R, class T>
Column<R> column(std::string sql, T R::*member) {
  return {std::move(sql), [member](ColumnCursor& cursor, R& record) { cursor.read(record.*member); }};
}

// A column that a query computes, or takes from another table, for the field with this key.
struct ColumnExpression {
  std::string_view key;
  std::string_view sql;
};

// How a query names the columns of a record's fields: the field's key, with "_json" after the key of
// a list (lists are kept as JSON text), behind the alias of the record's table ("m." or "").
struct ColumnNaming {
  std::string_view alias = {};
  std::span<const ColumnExpression> expressions = {};
};

template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<std::vector<T>> = true;

template <class T>
std::string column_name(std::string_view key, const ColumnNaming& naming) {
  for (const ColumnExpression& e : naming.expressions) {
    if (e.key == key) return std::string(e.sql);
  }
  std::string name = std::string(naming.alias) + std::string(key);
  if constexpr (kIsList<T>) name += "_json";
  return name;
}

// The columns of the stored fields of a record's list, in list order.
template <class R, class... T>
std::vector<Column<R>> field_columns(const std::tuple<RecordField<R, T>...>& fields,
                                     const ColumnNaming& naming = {}) {
  std::vector<Column<R>> columns;
  std::apply(
      [&](const auto&... f) {
        ((f.stored ? columns.push_back(column(column_name<T>(f.key, naming), f.member)) : void()), ...);
      },
      fields);
  return columns;
}

// The SQL column list, as "a, b, c".
template <class R>
std::string column_list(std::span<const Column<R>> columns) {
  std::string out;
  for (const Column<R>& c : columns) {
    if (!out.empty()) out += ", ";
    out += c.sql;
  }
  return out;
}

template <class R>
R read_columns(core::RowReader& row, std::span<const Column<R>> columns) {
  R record;
  ColumnCursor cursor(row);
  for (const Column<R>& c : columns) c.read(cursor, record);
  return record;
}

}  // namespace zx::mail
