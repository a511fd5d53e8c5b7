#include "mail/state/command_body.hpp"

namespace zx::mail {

core::json::Ordered ok_result() {
  core::json::Ordered out = core::json::Ordered::object();
  out["ok"] = true;
  return out;
}

}  // namespace zx::mail
