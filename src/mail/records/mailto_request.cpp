/*
 * Turns a compose request into a JSON object of five string members.
 */
#include "mail/records/mailto_request.hpp"

namespace zx::mail {

core::json::Ordered serialize_mailto_request(const MailtoRequestDto& r) {
  return {{"to", r.to}, {"cc", r.cc}, {"bcc", r.bcc}, {"subject", r.subject}, {"body", r.body}};
}

}  // namespace zx::mail
