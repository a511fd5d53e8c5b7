#pragma once
// The one application state, built once at start-up and shared by every command and background task
// until the process ends.
//
// Locks: each part below has its own lock, held for one lookup, insertion or removal and never
// together with another; no accessor waits while holding one. The only nesting in the system is an
// account's OAuth refresh mutex, held across a token exchange, under which the vault or a database
// lock may be taken. C++ locks cannot be poisoned (a holder that throws releases the lock), so the
// accessors' answers for a poisoned lock do not arise here.
//
// Tasks: long tasks run on threads of `tasks()`. They may hold plain references to the state: it asks
// them all to stop and joins them before any of its parts is released.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/tasks.hpp"
#include "core/vault.hpp"
#include "mail/records/outbox_item_dto.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// The paths the user chose in native dialogs: only these may be read as attachments or used as
// folders. Files and folders are two separate allow-lists, each filled only by its own dialogs, and
// every path is kept and compared in canonical form (absolute, links followed, no "." or "..").
// Nothing a page types can enter a list. Any thread; one lock, held for one lookup or insertion.
enum class PickedKind { File, Folder };

class PickedPaths {
 public:
  // Keeps the canonical form of an absolute path. A relative path is not kept: a dialog never gives
  // one, and its meaning would depend on the process's working folder.
  void remember(PickedKind kind, const std::filesystem::path& path);

  // True when the canonical form of the absolute `path` was remembered in that list. A relative path
  // is never picked.
  bool contains(PickedKind kind, const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> files_;    // guarded by mutex_
  std::unordered_set<std::string> folders_;  // guarded by mutex_
};

// The absolute path with every link of its existing part followed and "." and ".." resolved; the
// part that does not exist (a file removed since it was picked) is normalised as written. Empty for a
// relative path or when the file system cannot answer.
std::string canonical_path_text(const std::filesystem::path& path);

class MailState;

// The body of an account's synchronisation task: it checks `stop` at the start of every pass and at
// every wait, and ends when it is requested: by stop_account_worker, by a newer task for the same
// account, or by the state's shutdown.
using AccountTask = std::function<void(std::stop_token stop, MailState& state, std::string account_id,
                                       std::shared_ptr<AppHandle> app)>;

// Server mirror exchanges of one account that may run at once; a burst of user actions waits in line
// instead of opening a connection each.
inline constexpr std::size_t kMirrorJobsPerAccount = 2;

struct MailStateParts {
  std::filesystem::path data_dir;
  std::filesystem::path blobs_dir;  // data_dir / "blobs"
  core::Vault vault;                // the credential vault of the data folder
  MailDb db;                        // the main database, data_dir / "mail.sqlite3"
};

class MailState {
 public:
  explicit MailState(MailStateParts parts);
  // Stops and joins every task first, then releases the parts.
  ~MailState();
  MailState(const MailState&) = delete;
  MailState& operator=(const MailState&) = delete;

  const std::filesystem::path& data_dir() const { return parts_.data_dir; }
  const std::filesystem::path& blobs_dir() const { return parts_.blobs_dir; }
  const core::Vault& vault() const { return parts_.vault; }

  // The main database. The synchronisation tasks use it directly, also in demo mode.
  const MailDb& db() const { return parts_.db; }

  // The database of the commands and the outbox sender: the demo database while demo mode is on,
  // else the main one.
  MailDb active_db() const;
  // Demo mode is on exactly while the demo slot holds a database; it is empty at start.
  bool is_demo_mode() const;
  // Fills or empties the demo slot (entering and leaving demo mode); answers what it held.
  std::optional<MailDb> replace_demo_db(std::optional<MailDb> demo_db);

  // Wakes the outbox sender; notified by the commands that queue or retry a send and by the manual
  // synchronisation. One notification given while the sender is busy is kept for its next wait.
  core::WakeUp& outbox_notify() { return outbox_notify_; }

  // Long tasks (the outbox sender, mirror jobs, the OAuth login wait).
  core::TaskSet& tasks() { return tasks_; }

  // Queues one server exchange of a mirror job for `account_id`: at most kMirrorJobsPerAccount of an
  // account run at once, one at a time per folder, in posting order; each on a thread of `tasks()`.
  void post_mirror_work(const std::string& account_id, const std::string& folder_id,
                        core::KeyedTaskQueue::Work work);

  // Picked paths: filled only by the native dialogs' commands.
  void remember_picked_path(PickedKind kind, const std::filesystem::path& path);
  bool is_picked_path(PickedKind kind, const std::filesystem::path& path) const;

  // The account's mutex serialising OAuth token refreshes, made on first use, the same one for the
  // life of the process. A timed mutex, so a refresh waits for another one with a deadline.
  std::shared_ptr<std::timed_mutex> oauth_refresh_lock(std::string_view account_id);

  // What start_account_worker runs for an account (the synchronisation task; tests give their own).
  // Without one, the worker is registered but runs nothing.
  void set_account_task(AccountTask task);

  // Starts the account's synchronisation task on its own thread and registers its stop signal; a task
  // already registered for that account is told to stop and replaced.
  void start_account_worker(std::shared_ptr<AppHandle> app, const std::string& account_id);

  // Tells the account's task to stop and forgets it. No registered task: nothing.
  void stop_account_worker(std::string_view account_id);

  // An outbox item whose failure the store could not take (a full disk): the sender gives the item as
  // the store is to hold it, and forgets it once written. Until then the outbox list shows it, so that
  // it says why it was not sent instead of reading as being sent. Any thread.
  void show_unstored_outbox_item(OutboxItemDto item);
  void forget_unstored_outbox_item(std::string_view item_id);
  // `items` with each item shown so in place of its stored row.
  std::vector<OutboxItemDto> with_unstored_outbox_items(std::vector<OutboxItemDto> items) const;

 private:
  MailStateParts parts_;
  core::WakeUp outbox_notify_;

  mutable std::mutex demo_mutex_;
  std::optional<MailDb> demo_db_;  // guarded by demo_mutex_

  PickedPaths picked_paths_;

  std::mutex oauth_mutex_;
  std::unordered_map<std::string, std::shared_ptr<std::timed_mutex>> oauth_refresh_locks_;  // oauth_mutex_

  std::mutex workers_mutex_;
  AccountTask account_task_;                                           // guarded by workers_mutex_
  std::unordered_map<std::string, std::stop_source> account_workers_;  // guarded by workers_mutex_

  core::KeyedTaskQueue mirror_work_{kMirrorJobsPerAccount};

  mutable std::mutex unstored_outbox_mutex_;
  std::unordered_map<std::string, OutboxItemDto> unstored_outbox_;  // guarded by unstored_outbox_mutex_

  // Last member: released first, after the destructor has joined every task.
  core::TaskSet tasks_;
};

}  // namespace zx::mail
