/*
 * Takes a named command request, checks that it has both a row and a body, and runs it on a thread
 * pool. The task reads the arguments, calls the body and hands its text or a JSON error to the
 * responder; a second form delivers the same answer through a future. Draft saves are also counted
 * under a mutex from before they are queued until their body ends, so that a caller can wait for
 * them.
 */
#include "mail/engine/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>

namespace zx::mail {

namespace {

// Must equal the row's name in the command table, or draft saves would go uncounted.
constexpr std::string_view kDraftSave = "mail_save_draft";

std::string json_string(std::string_view text) {
  return core::json::write_compact(nlohmann::json(text));
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return json_string(fmt::format("Command {} not found", name));
}

Dispatcher::Dispatcher(std::shared_ptr<MailState> state, std::shared_ptr<AppHandle> app, CommandBodies bodies,
                       std::size_t max_threads)
    : state_(std::move(state)), app_(std::move(app)), bodies_(std::move(bodies)), pool_(max_threads) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch_command(CommandRequest request, Responder respond) {
  if (request.name.size() < 5 || !request.name.starts_with("mail_")) return false;
  const CommandSpec* spec = find_command(request.name);
  if (spec == nullptr) return false;
  const auto body = bodies_.find(request.name);
  if (body == bodies_.end() || !body->second) return false;
  const bool draft_save = request.name == kDraftSave;
  // Counted before posting: a quick task could otherwise finish first, and a waiter could see zero
  // while a save was queued.
  if (draft_save) {
    const std::lock_guard lock(saves_mutex_);
    ++draft_saves_;
  }
  // The task keeps `this` and the address of a body inside `bodies_`, so the dispatcher must
  // outlive it and that map must stay unchanged.
  const bool taken = pool_.post([this, draft_save, spec, &body = body->second, request = std::move(request),
                                 respond = std::move(respond)]() mutable {
    CommandAnswer answer = run(*spec, body, request);
    // The count drops before the answer goes out, so a finished wait means the save has run, not
    // that its answer was delivered.
    if (draft_save) draft_save_done();
    respond(std::move(answer));
  });
  if (!taken && draft_save) draft_save_done();
  return taken;
}

void Dispatcher::draft_save_done() {
  {
    const std::lock_guard lock(saves_mutex_);
    --draft_saves_;
  }
  saves_done_.notify_all();
}

bool Dispatcher::wait_for_draft_saves(std::chrono::milliseconds limit) {
  std::unique_lock lock(saves_mutex_);
  return saves_done_.wait_for(lock, limit, [this] { return draft_saves_ == 0; });
}

std::future<CommandAnswer> Dispatcher::dispatch_command(CommandRequest request) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  const std::string name = request.name;
  const bool taken = dispatch_command(
      std::move(request), [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); });
  // A refused request must not have called the responder, since setting a promise twice throws.
  if (!taken) promise->set_value(std::unexpected(command_not_found(name)));
  return future;
}

CommandAnswer Dispatcher::run(const CommandSpec& spec, const CommandBody& body,
                              const CommandRequest& request) {
  if (spec.takes_state && !state_) {
    return std::unexpected(
        json_string(fmt::format("state not managed for field `state` on command `{}`. You must call "
                                "`.manage()` before using this command",
                                spec.name)));
  }
  auto args = read_command_args(spec.name, spec.args, request);
  if (!args) return std::unexpected(json_string(args.error()));
  // The state is passed only to commands that declare it, but the app handle goes to every body.
  CommandContext context{spec, spec.takes_state ? state_.get() : nullptr, app_, std::move(*args)};
  try {
    CommandResult result = body(context);
    if (!result) return std::unexpected(to_invoke_error(result.error()));
    return std::move(result->text);
  } catch (const std::exception&) {
    // A body reports through CommandError; reaching here is a fault of ours, never the user's.
    return std::unexpected(to_invoke_error(internal_error("Erreur interne pendant la commande.")));
  }
}

}  // namespace zx::mail
