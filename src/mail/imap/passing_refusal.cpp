/*
 * Turns a completion or a fault into one of three answers. A fault that carries a refusal is
 * judged by the completion overload; the opening and APPEND variants start from that same reading
 * and depart from it only in their own case.
 */
#include "mail/imap/passing_refusal.hpp"

#include <array>
#include <string_view>

namespace zx::mail {

bool refusal_says_try_again(const ImapStatusResponse& completion) {
  static constexpr std::array<std::string_view, 4> kPassing = {"UNAVAILABLE", "INUSE", "LIMIT", "SERVERBUG"};
  // A NO or BAD without a code therefore counts as refused for good in answer_of.
  if (!completion.code) return false;
  for (const std::string_view code : kPassing)
    if (completion.code->name == code) return true;
  return false;
}

ImapAnswer answer_of(const ImapStatusResponse& completion) {
  if (completion.status == ImapStatus::Ok) return ImapAnswer::Done;
  if (completion.status != ImapStatus::No && completion.status != ImapStatus::Bad)
    return ImapAnswer::NotKnown;
  return refusal_says_try_again(completion) ? ImapAnswer::NotKnown : ImapAnswer::Refused;
}

ImapAnswer answer_of(const ImapFault& fault) {
  if (fault.refusal) return answer_of(*fault.refusal);
  return fault.kind == ImapFault::Kind::Validate ? ImapAnswer::Refused : ImapAnswer::NotKnown;
}

ImapAnswer answer_of_opening(const ImapFault& fault, std::optional<bool> still_listed) {
  const ImapAnswer answer = answer_of(fault);
  // LIST can only soften a refusal the server gave; a Validate fault stays Refused whatever LIST
  // said.
  if (answer != ImapAnswer::Refused || fault.kind == ImapFault::Kind::Validate) return answer;
  // An empty optional compares unequal to false, so an unanswered LIST gives NotKnown, just as
  // true does.
  return still_listed == false ? ImapAnswer::Refused : ImapAnswer::NotKnown;
}

bool outcome_unknown(const ImapFault& fault) {
  return answer_of(fault) == ImapAnswer::NotKnown;
}

ImapAnswer answer_of_append(const ImapFault& fault) {
  const ImapStatusResponse* refusal = fault.refusal ? &*fault.refusal : nullptr;
  // Tested ahead of answer_of, which would read NO with LIMIT as NotKnown and have the same bytes
  // sent again.
  const bool own_limit = refusal && refusal->code && refusal->code->name == "LIMIT" &&
                         (refusal->status == ImapStatus::No || refusal->status == ImapStatus::Bad);
  return own_limit ? ImapAnswer::Refused : answer_of(fault);
}

}  // namespace zx::mail
