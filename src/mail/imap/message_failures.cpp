/*
 * Remembers, for each folder, the message last refused and when its refusals began. Both functions
 * take the same mutex around the shared map, so a look-up and its update are one step.
 */
#include "mail/imap/message_failures.hpp"

#include <map>
#include <mutex>
#include <string>

namespace zx::mail {
namespace {

struct FirstRefusal {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
  std::int64_t since = 0;
};

// Entries are dropped when their message is stored; a folder keeps at most one.
std::mutex guard;
std::map<std::string, FirstRefusal, std::less<>> refusals;

}  // namespace

std::int64_t refused_since(const RefusedMessage& message, std::int64_t now) {
  const std::lock_guard hold(guard);
  auto found = refusals.find(message.folder_id);
  // A UID identifies a message only under its UIDVALIDITY, so a change in either one starts a new
  // span at `now`.
  if (found != refusals.end() && found->second.uid_validity == message.uid_validity &&
      found->second.uid == message.uid) {
    return found->second.since;
  }
  refusals.insert_or_assign(std::string(message.folder_id),
                            FirstRefusal{message.uid_validity, message.uid, now});
  return now;
}

void forget_refusals(std::string_view folder_id) {
  const std::lock_guard hold(guard);
  if (auto found = refusals.find(folder_id); found != refusals.end()) refusals.erase(found);
}

}  // namespace zx::mail
