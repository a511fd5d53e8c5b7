#pragma once
// Schema version 1 of the mail database, one batch. Every statement is written "IF NOT EXISTS", so the
// batch can run on a file that already holds some of its objects.
#include <span>
#include <string_view>

namespace zx::mail {

std::string_view schema_v1_sql();

// Indexes for speed added since, each "IF NOT EXISTS": run at every opening of a version 1 file, they
// change nothing when they are there already.
std::string_view schema_v1_later_indexes_sql();

// A column added since to a table of version 1, for the same reason: `definition` follows the name in
// "ALTER TABLE {table} ADD COLUMN {name} {definition}".
// `then`, when given, is run once the column is added to a table that was there before it, in the same
// transaction: what the rows written without the column must say in it.
struct LaterColumn {
  std::string_view table;
  std::string_view name;
  std::string_view definition;
  std::string_view then = {};
};

// Added at an opening that finds them missing. Builds that do not know them name their columns in
// every statement, so they read and write the file as before.
std::span<const LaterColumn> schema_v1_later_columns();

}  // namespace zx::mail
