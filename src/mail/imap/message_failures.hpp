#pragma once
// When the server first refused a message on its own: the message of a folder that stops the folder's
// passes because the server will not hand it over, while it hands over the others. A message is kept as
// received only once such refusals span a long enough time, so that a short outage of the server never
// turns mail into an empty record.
//
// Contract: process-wide, thread-safe, in memory: a restart starts the span again, which only delays
// keeping a message. One message per folder (a pass stops at the first message it cannot have).
#include <cstdint>
#include <string_view>

namespace zx::mail {

struct RefusedMessage {
  std::string_view folder_id;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

// Notes a refusal at `now` and answers when the refusals of this message began: `now` for a message
// not noted before (it replaces the folder's earlier one).
std::int64_t refused_since(const RefusedMessage& message, std::int64_t now);

// The folder's message was stored (whole, or kept as received): its refusals are over.
void forget_refusals(std::string_view folder_id);

}  // namespace zx::mail
