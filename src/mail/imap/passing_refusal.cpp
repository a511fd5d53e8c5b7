#include "mail/imap/passing_refusal.hpp"

#include <array>
#include <string_view>

namespace zx::mail {

bool refusal_says_try_again(const ImapStatusResponse& completion) {
  static constexpr std::array<std::string_view, 4> kPassing = {"UNAVAILABLE", "INUSE", "LIMIT", "SERVERBUG"};
  if (!completion.code) return false;
  for (const std::string_view code : kPassing)
    if (completion.code->name == code) return true;
  return false;
}

bool outcome_unknown(const ImapFault& fault) {
  if (fault.refusal) return refusal_says_try_again(*fault.refusal);
  return fault.kind != ImapFault::Kind::Validate;
}

}  // namespace zx::mail
