#pragma once
// Small helpers shared by the rules, contacts and signatures stores.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/mail_db.hpp"

namespace zx::mail {

// An optional id or account given by a caller counts only when it is not blank.
bool given(const std::optional<std::string>& text);

// Runs one statement that answers no rows, with `args` bound to ?1, ?2, ...; answers the number of
// rows it changed.
template <class... Args>
core::StoreResult<std::int64_t> run_counting(core::Connection& connection, std::string_view sql,
                                             const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return core::store_failure(statement.error());
  statement->bind_all(args...);
  if (auto done = statement->run(); !done) return core::store_failure(done.error());
  return connection.changes();
}

// Runs one query with `args` bound to ?1, ?2, ... and maps every row with `map(RowReader&)`.
template <class Map, class... Args>
auto query_rows(core::Connection& connection, std::string_view sql, Map map, const Args&... args)
    -> core::StoreResult<std::vector<std::invoke_result_t<Map, core::RowReader&>>> {
  auto statement = connection.prepare(sql);
  if (!statement) return core::store_failure(statement.error());
  statement->bind_all(args...);
  auto rows = core::collect_rows(*statement, map);
  if (!rows) return core::store_failure(rows.error());
  return std::move(*rows);
}

template <class... Args>
core::StoreResult<void> run_statement(core::Connection& connection, std::string_view sql,
                                      const Args&... args) {
  auto changed = run_counting(connection, sql, args...);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

}  // namespace zx::mail
