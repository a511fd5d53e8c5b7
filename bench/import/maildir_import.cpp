#include "maildir_import.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/db.hpp"
#include "mail/content/message_parser.hpp"
#include "mail/store/messages_upsert.hpp"

namespace zx::bench {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Messages stored per transaction: a commit per message would cost a WAL write and its sync each.
constexpr std::size_t kBatch = 256;
// Parsed messages waiting for the store, per parsing thread. They hold text only (attachments are in
// the blob files by then), so the bound is on count.
constexpr std::size_t kWaitingPerThread = 8;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The whole file in one read into a buffer of its size (a stream into a growing string copied every
// byte twice and grew the buffer a dozen times for a 10 MB message). `bytes` keeps its capacity from
// one file to the next: a fresh buffer of a few MB per message is mapped and unmapped each time.
std::expected<void, std::string> read_whole_file(const fs::path& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  struct stat info {};
  int error = ::fstat(fd, &info) == 0 ? 0 : errno;
  const auto size = static_cast<std::size_t>(info.st_size);
  if (error == 0) {
    bytes.resize_and_overwrite(size, [&](char* data, std::size_t capacity) {
      std::size_t done = 0;
      while (done < capacity) {
        const ssize_t got = ::read(fd, data + done, capacity - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
      }
      return done;
    });
  }
  ::close(fd);
  if (error != 0) return std::unexpected(std::strerror(error));
  if (bytes.size() != size) return std::unexpected("the file changed size while it was read");
  return {};
}

using ParseResult = std::expected<mail::ParsedMessage, std::string>;

// Files are parsed on several threads, each taking the next file not yet taken; the store takes the
// results in the files' order, so rows, UIDs and threads come out as a single thread would make them.
class ParsePipeline {
 public:
  ParsePipeline(const std::vector<fs::path>& files, const ImportTarget& target, unsigned threads)
      : files_(files), target_(target), results_(files.size()), window_(threads * kWaitingPerThread) {
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
  }

  ~ParsePipeline() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
  }  // the workers (jthreads) are joined here

  // The parse of file `index`, waiting for it; each index is taken once, in order. The wait ends: a
  // worker that took the file always puts a result (an error included), and files are taken in order.
  ParseResult take(std::size_t index) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return results_[index].has_value(); });
    ParseResult result = std::move(*results_[index]);
    results_[index].reset();
    taken_ = index + 1;
    lock.unlock();
    room_.notify_all();
    return result;
  }

  double parse_seconds() {
    std::lock_guard lock(mutex_);
    return parse_seconds_;
  }

 private:
  void work() {
    for (;;) {
      std::unique_lock lock(mutex_);
      // Stops at the end of the files or of the pipeline: a wait ends on either.
      room_.wait(lock, [&] { return stopping_ || next_ >= files_.size() || next_ < taken_ + window_; });
      if (stopping_ || next_ >= files_.size()) return;
      const std::size_t index = next_++;
      lock.unlock();
      const auto start = Clock::now();
      ParseResult result = parse(index);
      const double seconds = seconds_since(start);
      lock.lock();
      results_[index] = std::move(result);
      parse_seconds_ += seconds;
      lock.unlock();
      ready_.notify_all();
    }
  }

  ParseResult parse(std::size_t index) const {
    thread_local std::string raw;
    if (auto read = read_whole_file(files_[index], raw); !read) {
      return std::unexpected(fmt::format("{}: {}", files_[index].string(), read.error()));
    }
    const mail::FetchedMessageMeta meta{target_.account_id,
                                        target_.folder_id,
                                        static_cast<std::uint32_t>(index + 1),
                                        1,
                                        std::nullopt,
                                        1700000000 + static_cast<std::int64_t>(index),
                                        false,
                                        false,
                                        false};
    auto parsed = mail::parse_fetched_message(raw, meta, target_.blobs);
    if (!parsed) return std::unexpected(fmt::format("{}: {}", files_[index].string(), parsed.error()));
    return parsed;
  }

  const std::vector<fs::path>& files_;
  const ImportTarget& target_;
  std::mutex mutex_;
  std::condition_variable ready_;                    // a result was put in results_
  std::condition_variable room_;                     // a result was taken, or stopping_
  std::vector<std::optional<ParseResult>> results_;  // guarded by mutex_
  std::size_t next_ = 0;                             // guarded by mutex_: the next file to parse
  std::size_t taken_ = 0;                            // guarded by mutex_: results taken so far
  double parse_seconds_ = 0;                         // guarded by mutex_
  bool stopping_ = false;                            // guarded by mutex_
  const std::size_t window_;
  std::vector<std::jthread> workers_;  // last: started once everything above exists
};

// One transaction for files [first, last).
mail::StoreResult<bool> store_batch(const mail::MailDb& db, ParsePipeline& pipeline, std::size_t first,
                                    std::size_t last, double& store_seconds) {
  return mail::with_mail_db(db, [&](core::Connection& c) -> mail::StoreResult<bool> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return mail::store_failure(transaction.error());
    for (std::size_t i = first; i < last; ++i) {
      ParseResult parsed = pipeline.take(i);
      if (!parsed) return std::unexpected(parsed.error());
      const auto start = Clock::now();
      if (auto id = mail::upsert_synced_message_locked(c, *parsed); !id) return std::unexpected(id.error());
      store_seconds += seconds_since(start);
    }
    const auto start = Clock::now();
    if (auto committed = transaction->commit(); !committed) return mail::store_failure(committed.error());
    store_seconds += seconds_since(start);
    return true;
  });
}

}  // namespace

std::vector<fs::path> maildir_files(const fs::path& maildir) {
  std::vector<fs::path> files;
  for (const char* sub : {"cur", "new"}) {
    if (!fs::is_directory(maildir / sub)) continue;
    for (const auto& entry : fs::directory_iterator(maildir / sub)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::expected<ImportTimes, std::string> import_files(const mail::MailDb& db,
                                                     const std::vector<fs::path>& files,
                                                     const ImportTarget& target, unsigned parse_threads) {
  ImportTimes times;
  const auto start = Clock::now();
  ParsePipeline pipeline(files, target, std::max(parse_threads, 1u));
  for (std::size_t first = 0; first < files.size(); first += kBatch) {
    const std::size_t last = std::min(files.size(), first + kBatch);
    if (auto stored = store_batch(db, pipeline, first, last, times.store_seconds); !stored) {
      return std::unexpected(stored.error());
    }
  }
  times.seconds = seconds_since(start);
  times.parse_seconds = pipeline.parse_seconds();
  return times;
}

}  // namespace zx::bench
