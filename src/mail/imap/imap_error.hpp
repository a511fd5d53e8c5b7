#pragma once
// The failure of `imap_connect`: one complete French sentence naming the step that failed, with the
// cause inside it, as callers show it or keep it as an account's last error. Callers tell failures
// apart by this text alone. `abandoned` marks the caller's own stop, which has no sentence.
#include <string>

namespace zx::mail {

struct ImapError {
  std::string message;
  bool abandoned = false;
};

}  // namespace zx::mail
