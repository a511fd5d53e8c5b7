#pragma once
// Why a network step of the transport failed. The text is the system's or the TLS library's own
// description (English), never holding data that was sent.
#include <string>

namespace zx::core {

struct NetError {
  enum class Kind {
    TimedOut,  // the step's deadline passed
    Stopped,   // the caller's stop signal was raised
    Closed,    // the peer closed the connection
    Failed,    // any other failure; `text` says which
  };
  Kind kind = Kind::Failed;
  std::string text;

  static NetError timed_out() { return {Kind::TimedOut, "timed out"}; }
  static NetError stopped() { return {Kind::Stopped, "stopped"}; }
  static NetError closed() { return {Kind::Closed, "connection closed by peer"}; }
  static NetError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  // "{strerror} (os error {n})" for an errno value.
  static NetError from_errno(int error);
};

}  // namespace zx::core
