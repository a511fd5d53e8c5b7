#pragma once
// Schema version 1 of the mail database, one batch. Every statement is written "IF NOT EXISTS", so the
// batch can run on a file that already holds some of its objects.
#include <string_view>

namespace zx::mail {

std::string_view schema_v1_sql();

}  // namespace zx::mail
