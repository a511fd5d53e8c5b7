#pragma once
// A row mapper as one list of columns: each entry names the column as the query selects it and the
// record's member it fills, and the columns are read in list order by a cursor, so the query's column
// list and the mapper cannot drift apart and a new column is one line.
//
// Reading by the member's type: texts, optional texts, integers and optional integers as they are,
// flags as any non-zero value, unsigned sizes with negatives as 0, lists from their JSON text (an
// unreadable list reads as empty). UIDs take `uid_column`. A value of the wrong type (a NULL in a
// text column) fails the whole read through the `RowReader`.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/sqlite.hpp"
#include "mail/records/address_entry.hpp"
#include "mail/records/record_fields.hpp"

namespace zx::mail {

// A stored UID or UIDVALIDITY as the records carry it: negative placeholders read as 0, and the low
// 32 bits are kept.
std::uint32_t stored_uid(std::int64_t value);

class ColumnCursor {
 public:
  explicit ColumnCursor(core::RowReader& row) : row_(row) {}

  void read(std::string& out) { out = row_.text(next_++); }
  void read(std::optional<std::string>& out) { out = row_.optional_text(next_++); }
  void read(std::int64_t& out) { out = row_.integer(next_++); }
  void read(std::optional<std::int64_t>& out) { out = row_.optional_integer(next_++); }
  void read(bool& out) { out = row_.flag(next_++); }
  void read(std::uint64_t& out);
  void read(std::vector<std::string>& out);
  void read(std::vector<AddressEntry>& out);
  void read_uid(std::uint32_t& out) { out = stored_uid(row_.integer(next_++)); }

 private:
  core::RowReader& row_;
  int next_ = 0;
};

template <class R>
struct Column {
  std::string_view sql;
  std::function<void(ColumnCursor&, R&)> read;
};

template <class R, class T>
Column<R> column(std::string_view sql, T R::*member) {
  return {sql, [member](ColumnCursor& cursor, R& record) { cursor.read(record.*member); }};
}

template <class R>
Column<R> uid_column(std::string_view sql, std::uint32_t R::*member) {
  return {sql, [member](ColumnCursor& cursor, R& record) { cursor.read_uid(record.*member); }};
}

// The columns of a record's list of fields, each named by its key.
template <class R, class... T>
std::vector<Column<R>> field_columns(const std::tuple<RecordField<R, T>...>& fields) {
  return std::apply([](const auto&... f) { return std::vector<Column<R>>{column(f.key, f.member)...}; },
                    fields);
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
