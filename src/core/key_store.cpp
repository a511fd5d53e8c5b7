#include "core/key_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zx::core {

namespace {

const SecretSchema* master_key_schema() {
  static const SecretSchema schema = {
      "ch.ostrelane.zerbanix.mail.MasterKey",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Without an address in the environment and without the standard per-user socket, GLib would try to
// autolaunch a bus; there is no Secret Service to find that way, so the store counts as unreachable.
bool session_bus_may_exist() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", ec);
}

// One blocking libsecret call on a thread of its own, so the caller can stop waiting at its deadline.
// The call's state is shared with that thread: a call abandoned at the deadline is cancelled and its
// thread ends on its own whenever libsecret returns.
template <class Result>
class DeadlineCall {
 public:
  template <class Work>
  static std::optional<Result> run(std::chrono::milliseconds deadline, Work work) {
    auto shared = std::make_shared<State>();
    shared->cancellable = g_cancellable_new();
    std::thread([shared, work = std::move(work)]() mutable {
      Result result = work(shared->cancellable);
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(result));
      shared->cv.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->cv.wait_for(lock, deadline, [&] { return shared->result.has_value(); })) {
      g_cancellable_cancel(shared->cancellable);
      return std::nullopt;
    }
    return std::move(*shared->result);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result> result;
    GCancellable* cancellable = nullptr;
    ~State() { g_object_unref(cancellable); }
  };
};

std::string take_error_text(GError* error) {
  std::string text = error->message != nullptr ? error->message : "erreur inconnue";
  g_error_free(error);
  return text;
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

KeyStore::Lookup SecretServiceKeyStore::read_secret(std::string_view service, std::string_view user) {
  if (!session_bus_may_exist()) return Unreachable{"aucun bus de session"};
  auto answer = DeadlineCall<Lookup>::run(
      deadline_,
      [service = std::string(service), user = std::string(user)](GCancellable* cancellable) -> Lookup {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(master_key_schema(), cancellable, &error, "service",
                                                    service.c_str(), "user", user.c_str(), nullptr);
        if (error != nullptr) return Unreachable{take_error_text(error)};
        if (secret == nullptr) return Absent{};
        SecretString value{std::string(secret)};
        secret_password_free(secret);  // wipes the library's copy
        return value;
      });
  if (!answer) return Unreachable{"pas de reponse du trousseau dans le delai"};
  return std::move(*answer);
}

bool SecretServiceKeyStore::write_secret(std::string_view service, std::string_view user,
                                         const SecretString& secret) {
  if (!session_bus_may_exist()) return false;
  auto stored = DeadlineCall<bool>::run(deadline_, [service = std::string(service), user = std::string(user),
                                                    secret](GCancellable* cancellable) {
    GError* error = nullptr;
    const gboolean ok =
        secret_password_store_sync(master_key_schema(), SECRET_COLLECTION_DEFAULT,
                                   "Zerbanix Mail: cle maitre du coffre", secret.view().c_str(), cancellable,
                                   &error, "service", service.c_str(), "user", user.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);
    return ok == TRUE;
  });
  return stored.value_or(false);
}

}  // namespace zx::core
