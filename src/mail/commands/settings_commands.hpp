#pragma once
// How the bodies of settings, contacts, signatures and rules turn a store answer into the page's
// answer. The store's failure text reaches the user unchanged; only its code and retry flag differ.
#include <string>
#include <string_view>
#include <utility>

#include "mail/state/command_body.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// A failure of the database or its lock: worth trying again.
inline CommandError store_failure(std::string text) {
  return internal_error(std::move(text));
}

// A save the store refused (bad input, or a write the database rejected): not worth repeating as is.
inline CommandError save_refused(std::string text) {
  return new_command_error(kValidation, std::move(text), false);
}

using StoreFailureAnswer = CommandError (*)(std::string);

// The value written by `write` (a record or a list), or the store's failure.
template <class T, class Write>
CommandResult answer_store(StoreResult<T> result, Write&& write, StoreFailureAnswer failure = store_failure) {
  if (!result) return std::unexpected(failure(std::move(result.error())));
  return CommandJson(write(*result));
}

// {"ok": true}, whether or not the store found something to change; or the store's failure.
template <class T>
CommandResult acknowledge_store(const StoreResult<T>& result) {
  if (!result) return std::unexpected(store_failure(result.error()));
  return ok_result();
}

// The HTML of a signature given only as plain text: "&", "<" and ">" escaped (in that order, so the
// entities' own ampersands stay as they are), each line feed a "<br>", all in one paragraph.
std::string signature_html_from_text(std::string_view text);

}  // namespace zx::mail
