#pragma once
// The process-wide state that network code needs, set up once.
//
// Contract:
// - `prepare_network_once` ignores SIGPIPE and initialises libcurl's global state. The first call does
//   the work; later calls return at once. Thread-safe, but libcurl asks for its global set-up before
//   any other thread runs: the program's entry points call it first, and every network entry point
//   (HTTP client, SMTP exchange, TLS settings) calls it again so that tests and tools that skip those
//   entry points are covered too.
// - SIGPIPE stays ignored for the life of the process: OpenSSL and libcurl write with write(2), and a
//   peer that hangs up mid-write must end that connection with an error, not the process.
namespace zx::core {

void prepare_network_once();

}  // namespace zx::core
