#pragma once

namespace zx::shell {

// The start-up sequence: the runtime check, the application context on its own thread, then the event
// loop. Answers the process exit code: 0, 1 after a reported start-up failure, 101 when the context or
// the setup hook failed.
int run(int argc, char** argv);

}  // namespace zx::shell
