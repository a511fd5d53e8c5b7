#pragma once
// Runs an application's event loop until a window's page shows a result, then quits it.
#include <string>

#include "shell/application.hpp"

namespace zx::shell::testing {

// Polls `expression` (page script, evaluated in the main window's page) until it gives a non-empty
// text or the deadline passes; then quits the application. Call before Application::run.
class PageProbe {
 public:
  PageProbe(Application& app, std::string expression, int deadline_seconds = 60);
  ~PageProbe();
  const std::string& result() const { return result_; }

 private:
  static int poll(void* self);
  void finish(std::string result);

  Application& app_;
  std::string expression_;
  std::string result_;
  int polls_left_;
  bool evaluating_ = false;
  unsigned source_ = 0;
};

}  // namespace zx::shell::testing
