/*
 * When the caller is root, forks a child that gives up its rights, runs the step and writes the
 * text to a pipe, while the parent reads and then collects the child. One deadline covers both the
 * reading and the collecting, and a child still running past it is killed. The step works on a
 * copy of the process's memory, so there only its text and its effects outside the process
 * survive.
 */
#include "support/without_privileges.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <thread>

namespace zx::test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr auto kChildLimit = std::chrono::seconds(20);

using Clock = std::chrono::steady_clock;

// What the child wrote until it closed its end, or until the deadline: a step that hangs must not
// hold the test forever.
std::string read_all(int fd, Clock::time_point deadline) {
  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return text;
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got <= 0) return text;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// Leaves through _exit, so exit handlers and stream buffers inherited from the parent are not run
// or flushed a second time.
[[noreturn]] void answer_in_child(int fd, const std::function<std::string()>& step) {
  // The group goes first: once the user id is dropped, the process may no longer change its group.
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    (void)!::write(fd, "<rights kept>", 13);
    ::_exit(1);
  }
  const std::string answer = step();
  (void)!::write(fd, answer.data(), answer.size());
  ::_exit(0);
}

void reap(pid_t child, Clock::time_point deadline) {
  while (::waitpid(child, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string refusal_without_privileges(const std::function<std::string()>& step) {
  if (::geteuid() != 0) return step();
  // The parent has to close its copy of the write end after the fork, or read_all would not see
  // end of file when the child finishes.
  std::array<int, 2> pipe_fds{};
  if (::pipe(pipe_fds.data()) != 0) return "<no pipe>";
  const pid_t child = ::fork();
  if (child < 0) return "<no child>";
  if (child == 0) {
    ::close(pipe_fds[0]);
    answer_in_child(pipe_fds[1], step);
  }
  ::close(pipe_fds[1]);
  const auto deadline = Clock::now() + kChildLimit;
  std::string answer = read_all(pipe_fds[0], deadline);
  ::close(pipe_fds[0]);
  reap(child, deadline);
  return answer;
}

}  // namespace zx::test
