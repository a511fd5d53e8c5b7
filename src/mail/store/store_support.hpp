#pragma once
// Small helpers shared by the rules, contacts and signatures stores.
#include <optional>
#include <string>
#include <string_view>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

// An optional id or account given by a caller counts only when it is not blank.
bool given(const std::optional<std::string>& text);

// `execute` for a statement whose count of changed rows does not matter.
template <class... Args>
StoreResult<void> run_statement(core::Connection& connection, std::string_view sql, const Args&... args) {
  auto changed = execute(connection, sql, args...);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

}  // namespace zx::mail
