/*
 * Holds what commands and background tasks share: the database in use, the picked paths, the
 * account workers and the outbox items the store could not take. The methods lock just the part
 * they touch and hand back values or shared pointers, so a caller goes on without the lock. An
 * account worker is a thread of the task set whose stop source is kept by account id, through
 * which a later start or a stop ends it.
 */
#include "mail/state/mail_state.hpp"

namespace zx::mail {

std::string canonical_path_text(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {};
  std::error_code ec;
  // With the error_code form a failure lands in `ec` instead of throwing; the empty text then
  // stands for "no path", which both callers refuse.
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec) return {};
  std::string text = canonical.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void PickedPaths::remember(PickedKind kind, const std::filesystem::path& path) {
  // The file system is asked before the lock is taken, so a slow disk does not hold up other
  // threads.
  std::string key = canonical_path_text(path);
  if (key.empty()) return;
  std::lock_guard lock(mutex_);
  (kind == PickedKind::File ? files_ : folders_).insert(std::move(key));
}

bool PickedPaths::contains(PickedKind kind, const std::filesystem::path& path) const {
  // The path is resolved anew at each check: if a link on it now leads elsewhere, the key differs
  // from the one kept at the pick.
  const std::string key = canonical_path_text(path);
  if (key.empty()) return false;
  std::lock_guard lock(mutex_);
  const auto& list = kind == PickedKind::File ? files_ : folders_;
  return list.contains(key);
}

MailState::MailState(MailStateParts parts) : parts_(std::move(parts)) {}

MailState::~MailState() {
  // Members are destroyed after this body, and the running tasks use them through `this`, so the
  // tasks must end here first.
  tasks_.shutdown();
}

MailDb MailState::active_db() const {
  std::lock_guard lock(demo_mutex_);
  // The choice holds for this call only: two calls around a switch of mode can give two different
  // databases.
  return demo_db_ ? *demo_db_ : parts_.db;
}

bool MailState::is_demo_mode() const {
  std::lock_guard lock(demo_mutex_);
  return demo_db_.has_value();
}

std::optional<MailDb> MailState::replace_demo_db(std::optional<MailDb> demo_db) {
  std::lock_guard lock(demo_mutex_);
  // After the swap the parameter holds the former content, which is what the caller gets back.
  std::swap(demo_db_, demo_db);
  return demo_db;
}

void MailState::remember_picked_path(PickedKind kind, const std::filesystem::path& path) {
  picked_paths_.remember(kind, path);
}

bool MailState::is_picked_path(PickedKind kind, const std::filesystem::path& path) const {
  return picked_paths_.contains(kind, path);
}

void MailState::post_mirror_work(const std::string& account_id, const std::string& folder_id,
                                 core::KeyedTaskQueue::Work work) {
  mirror_work_.post(tasks_, account_id, folder_id, std::move(work));
}

std::shared_ptr<std::timed_mutex> MailState::oauth_refresh_lock(std::string_view account_id) {
  std::lock_guard lock(oauth_mutex_);
  auto [it, inserted] = oauth_refresh_locks_.try_emplace(std::string(account_id));
  // The new entry starts as a null pointer and is filled before the lock is released, so no other
  // thread sees it null.
  if (inserted) it->second = std::make_shared<std::timed_mutex>();
  return it->second;
}

void MailState::set_account_task(AccountTask task) {
  std::lock_guard lock(workers_mutex_);
  account_task_ = std::move(task);
}

void MailState::start_account_worker(std::shared_ptr<AppHandle> app, const std::string& account_id) {
  AccountTask task;
  {
    std::lock_guard lock(workers_mutex_);
    // Copied out so that the spawn runs without the lock; a later set_account_task changes only
    // workers started after it.
    task = account_task_;
  }
  std::stop_source source =
      tasks_.spawn([this, app = std::move(app), account_id, task = std::move(task)](std::stop_token stop) {
        if (task) task(stop, *this, account_id, app);
      });
  // A source without a stop state ignores request_stop, so the first start of an account needs no
  // separate case.
  std::stop_source replaced(std::nostopstate);
  {
    std::lock_guard lock(workers_mutex_);
    auto [it, inserted] = account_workers_.try_emplace(account_id, source);
    if (!inserted) {
      replaced = std::move(it->second);
      it->second = std::move(source);
    }
  }
  // Outside the lock: a stop callback of the old task may run here.
  replaced.request_stop();
}

void MailState::stop_account_worker(std::string_view account_id) {
  std::stop_source removed(std::nostopstate);
  {
    std::lock_guard lock(workers_mutex_);
    auto it = account_workers_.find(std::string(account_id));
    if (it == account_workers_.end()) return;
    removed = std::move(it->second);
    account_workers_.erase(it);
  }
  // This only asks: the task may still be running when the method returns.
  removed.request_stop();
}

void MailState::show_unstored_outbox_item(OutboxItemDto item) {
  std::lock_guard lock(unstored_outbox_mutex_);
  std::string id = item.id;
  unstored_outbox_.insert_or_assign(std::move(id), std::move(item));
}

void MailState::forget_unstored_outbox_item(std::string_view item_id) {
  std::lock_guard lock(unstored_outbox_mutex_);
  unstored_outbox_.erase(std::string(item_id));
}

std::vector<OutboxItemDto> MailState::with_unstored_outbox_items(std::vector<OutboxItemDto> items) const {
  std::lock_guard lock(unstored_outbox_mutex_);
  for (OutboxItemDto& item : items) {
    // Only rows already in `items` are replaced, in their place; a kept item without a row is not
    // added.
    if (const auto shown = unstored_outbox_.find(item.id); shown != unstored_outbox_.end())
      item = shown->second;
  }
  return items;
}

}  // namespace zx::mail
