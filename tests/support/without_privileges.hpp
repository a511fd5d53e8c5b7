#pragma once
// Runs a step as a user without the superuser's rights, so that a test of a refused write (a folder
// that is read-only) holds when the tests run as root, who writes anywhere: the step runs in a child
// process under the "nobody" user, its answer carried back through a pipe. Without root, the step runs
// in the calling process. The paths the step reads must be open to others.
#include <functional>
#include <string>

namespace zx::test {

// The step's answer; on a child that could not drop its rights or answer, a text saying so.
std::string refusal_without_privileges(const std::function<std::string()>& step);

}  // namespace zx::test
