#include "mail/imap/fetched_message.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/blob_store.hpp"

namespace zx::mail {
namespace {

bool has_flag(const ImapFetch& fetch, std::string_view flag) {
  return fetch.flags && std::ranges::find(*fetch.flags, flag) != fetch.flags->end();
}

// The header section alone, closed with an empty line: enough for the parser to read the headers of
// a message whose body it cannot (or must not) take whole.
std::string header_section_of(std::string_view raw) {
  std::size_t end = raw.find("\r\n\r\n");
  if (end != std::string_view::npos) return std::string(raw.substr(0, end + 2)) + "\r\n";
  end = raw.find("\n\n");
  if (end != std::string_view::npos) return std::string(raw.substr(0, end + 1)) + "\n";
  return std::string(raw.substr(0, raw.rfind('\n') + 1)) + "\r\n";
}

// `whole` tells whether the server handed the message over: a record of what it would not hand over
// says its body was never fetched, and the synchronisation asks for it again.
ParsedMessage minimal_message(std::string_view raw, const FetchedMessageMeta& meta,
                              const std::filesystem::path& blobs_dir, std::string_view note,
                              std::uint64_t real_size, bool whole) {
  const std::string headers = header_section_of(raw);
  ParsedMessage message;
  if (auto parsed = parse_fetched_message(headers, meta, blobs_dir)) {
    message = std::move(*parsed);
  } else {
    fill_meta(meta, real_size, message);
  }
  message.attachments.clear();
  message.body_html_sanitized.reset();
  message.remote_images_count = 0;
  message.body_text = std::string(note);
  message.snippet = std::string(note);
  message.size_bytes = static_cast<std::int64_t>(real_size);
  message.body_fetched = whole;
  message.raw_eml_relpath.reset();
  if (!raw.empty() && raw.size() <= kMaxBlobBytes) {
    if (auto blob = core::store_blob(blobs_dir, raw, core::Durability::Cache)) {
      message.raw_eml_relpath = blob->relpath;
    }
  }
  return message;
}

}  // namespace

FetchedMessageMeta fetched_meta(const ImapFetch& fetch, std::string_view account_id,
                                std::string_view folder_id, std::uint32_t uid_validity, std::int64_t now) {
  FetchedMessageMeta meta;
  meta.account_id = std::string(account_id);
  meta.folder_id = std::string(folder_id);
  meta.imap_uid = fetch.uid.value_or(0);
  meta.uid_validity = uid_validity;
  if (fetch.modseq) meta.modseq = static_cast<std::int64_t>(*fetch.modseq);
  const auto received = fetch.internal_date ? parse_internal_date(*fetch.internal_date) : std::nullopt;
  meta.received_at = received.value_or(now);
  meta.is_unread = !has_flag(fetch, "\\Seen");
  meta.is_starred = has_flag(fetch, "\\Flagged");
  meta.is_answered = has_flag(fetch, "\\Answered");
  return meta;
}

namespace {

std::uint64_t real_size_of(const ImapFetch& fetch, std::string_view raw) {
  return std::max<std::uint64_t>(fetch.rfc822_size.value_or(0), raw.size());
}

std::string_view raw_of(const ImapFetch& fetch) {
  return fetch.body ? std::string_view(*fetch.body) : std::string_view();
}

}  // namespace

ParsedMessage message_from_fetch(const ImapFetch& fetch, const FetchedMessageMeta& meta,
                                 const std::filesystem::path& blobs_dir) {
  const std::string_view raw = raw_of(fetch);
  const std::uint64_t real_size = real_size_of(fetch, raw);
  if (real_size > kMaxBlobBytes) {
    return minimal_message(raw, meta, blobs_dir, kOversizedMessageNote, real_size, true);
  }
  if (auto parsed = parse_fetched_message(raw, meta, blobs_dir)) return std::move(*parsed);
  return minimal_message(raw, meta, blobs_dir, kUnreadableMessageNote, real_size, true);
}

ParsedMessage message_kept_as_received(const ImapFetch& fetch, const FetchedMessageMeta& meta,
                                       const std::filesystem::path& blobs_dir) {
  const std::string_view raw = raw_of(fetch);
  return minimal_message(raw, meta, blobs_dir, kUnreadableMessageNote, real_size_of(fetch, raw), false);
}

namespace {

// The calling thread and one more. Each thread's allocator arena keeps what its parses of large
// messages freed: more workers made the pass faster only by a little, and larger by the budget's worth
// each (giving the memory back after each batch cost more time than the second worker saves).
constexpr std::size_t kParseWorkers = 2;

// Bytes of work in flight, bounded: a claim waits until it fits beside the others, or runs alone.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}

  void claim(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return in_flight_ == 0 || in_flight_ + bytes <= limit_; });
    in_flight_ += bytes;
  }

  void release(std::size_t bytes) {
    {
      const std::lock_guard lock(mutex_);
      in_flight_ -= bytes;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t limit_;
  std::size_t in_flight_ = 0;
};

std::size_t body_size(const ImapFetch& fetch) {
  return fetch.body ? fetch.body->size() : 0;
}

}  // namespace

std::vector<ParsedMessage> messages_from_fetches(std::vector<FetchToParse> fetches,
                                                 const std::filesystem::path& blobs_dir,
                                                 std::size_t byte_budget) {
  std::vector<ParsedMessage> messages(fetches.size());
  ByteBudget budget(byte_budget);
  std::mutex next_guard;
  std::size_t next = 0;
  // Each worker takes the next message in order and claims its bytes before parsing it; the
  // message order of the claims keeps a large message from waiting behind ever more small ones.
  const auto work = [&] {
    for (;;) {
      std::size_t at = 0;
      {
        const std::lock_guard lock(next_guard);
        if (next == fetches.size()) return;
        at = next++;
        budget.claim(body_size(fetches[at].fetch));
      }
      const std::size_t bytes = body_size(fetches[at].fetch);
      messages[at] = message_from_fetch(fetches[at].fetch, fetches[at].meta, blobs_dir);
      fetches[at].fetch.body.reset();
      budget.release(bytes);
    }
  };
  const std::size_t workers = std::min<std::size_t>(
      {fetches.size(), kParseWorkers, std::max(1u, std::thread::hardware_concurrency())});
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  threads.clear();  // joined: every message is in place
  return messages;
}

}  // namespace zx::mail
