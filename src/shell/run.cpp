#include "shell/run.hpp"

#include <iostream>

#include "shell/application.hpp"
#include "shell/mail_setup.hpp"
#include "shell/startup_report.hpp"
#include "shell/web_runtime.hpp"

namespace zx::shell {
namespace {

constexpr int kExitStartupFailed = 1;
constexpr int kExitContextFailed = 101;

}  // namespace

int run(int argc, char** argv, RunOptions options) {
  const AppProfile& profile = kMailProfile;
  const bool has_runtime = check_web_runtime(argc, argv).has_value();
  set_display_available(has_runtime);
  if (!has_runtime) {
    report_missing_runtime(profile);
    return kExitStartupFailed;
  }
  std::expected<AppContext, ContextFailure> context = build_app_context_on_large_stack(embedded_assets());
  if (!context) {
    if (context.error() == ContextFailure::ThreadNotCreated) {
      std::cerr << "unable to create thread with 8MiB stack\n";
    } else {
      std::cerr << "the generated application context failed during its creation\n";
    }
    return kExitContextFailed;
  }
  Application app(std::move(*context), mail_setup_hooks(),
                  {.allow_automation = options.allow_automation,
                   .test_proxy_url = options.test_proxy_url,
                   .test_dialog_answer = options.test_dialog_answer});
  return app.run(argc, argv);
}

}  // namespace zx::shell
