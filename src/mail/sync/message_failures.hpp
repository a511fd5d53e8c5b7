#pragma once
// When the server first refused messages on their own: the messages of a folder that stop the folder's
// passes because the server will not hand them over, while the session stays usable. Messages are kept
// as received only once such refusals span a long enough time, so that a short outage of the server
// never turns mail into an empty record. Messages refused one after the other, met together in a pass,
// share one span: the second of two refused neighbours does not start its own once the first is kept.
//
// Contract: process-wide, thread-safe, in memory: a restart starts the span again, which only delays
// keeping a message. One group per folder (a pass stops at the first group it cannot have).
#include <cstdint>
#include <span>
#include <string_view>

namespace zx::mail {

struct RefusedMessages {
  std::string_view folder_id;
  std::uint32_t uid_validity = 0;
  std::span<const std::uint32_t> uids;  // ascending, at least one
};

// Notes a refusal of the group at `now` and answers when its refusals began: `now` for a group that
// shares no message with the folder's earlier one (it replaces that one).
std::int64_t refused_since(const RefusedMessages& group, std::int64_t now);

// The folder's refused messages were stored (whole, or kept as received): their refusals are over.
void forget_refusals(std::string_view folder_id);

}  // namespace zx::mail
