#pragma once
// Schema version 1 of the mail database, one batch. Every statement is written "IF NOT EXISTS", so the
// batch can run on a file that already holds some of its objects.
#include <string_view>

namespace zx::mail {

std::string_view schema_v1_sql();

// Indexes for speed added since, each "IF NOT EXISTS": run at every opening of a version 1 file, they
// change nothing when they are there already.
std::string_view schema_v1_later_indexes_sql();

}  // namespace zx::mail
