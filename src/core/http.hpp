#pragma once
// The one HTTP client of the engine (image proxy, OAuth token requests, account discovery, cloud
// upload), over libcurl.
//
// Contract:
// - A `Client` is built from `ClientSettings` (what the caller's use fixes: user agent, time limits,
//   redirects, protocols, address policy) and `Overrides` (what only tests change: CA file and
//   connect-to rules). Nothing is read from the environment: no proxy variables, no netrc, no CA
//   variables, no cookies.
// - TLS is always verified (certificate chain and host name), TLS 1.2 at least, against the system's
//   CAs or the CA file of the overrides.
// - `send` blocks the calling thread until the answer's body is read, an error occurs, the total time
//   limit runs out or the request's stop token is triggered. A client may be used from one thread at
//   a time; build one per task (they are cheap).
// - Errors are values; no exception leaves `send`. Error texts never hold header values or bodies,
//   so a token in a request cannot leak through them.
// - Header values marked sensitive are wiped from the library's copies after the request.
// Reading an HTTP answer's body as text, the way the engine's callers expect.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/ip_address.hpp"

namespace zx::core::http {

enum class Protocol { Http, Https };

// Decides for each connection, before it is opened, whether the address it is about to reach may be
// used. Applies to the first request and to every redirect, after name resolution. True allows.
using AddressPolicy = std::function<bool(const IpAddress& address)>;

struct ClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole request: connection, redirects, sending and reading the body.
  std::chrono::milliseconds total_timeout{30'000};
  // 0: a redirect answer is handed to the caller as it is. n > 0: up to n redirects are followed and
  // one more is the error TooManyRedirects.
  unsigned max_redirects = 0;
  // The schemes the first URL and every redirect target may use.
  std::vector<Protocol> protocols{Protocol::Https};
  // None: every address may be reached.
  AddressPolicy address_policy;
};

// Test seams, given by constructor only.
struct Overrides {
  // A PEM file of trusted CAs used instead of the system's.
  std::optional<std::string> ca_file;
  // libcurl connect-to rules "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": the URL (and the TLS name)
  // stays, the connection goes elsewhere. The address policy still sees the real address.
  std::vector<std::string> connect_to;
};

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;      // none: a text field
  std::optional<std::string> content_type;  // none: no Content-Type line in the part
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // The request body, sent as it is (the caller sets Content-Type). Ignored when `form` is not empty.
  std::string body;
  std::vector<FormPart> form;
  // The body is read up to this many bytes: a larger declared Content-Length or more bytes streamed
  // end the request with BodyTooLarge.
  std::size_t max_body_bytes = 1024 * 1024;
  // What a body over the cap does: end the request with BodyTooLarge, or answer the status and
  // headers with an empty body (for callers that count an unreadable body as an empty one).
  enum class OversizedBody { Fail, Empty };
  OversizedBody oversized_body = OversizedBody::Fail;
  std::stop_token stop;
};

struct Response {
  long status = 0;
  // The headers of the final answer (those of followed redirects are dropped), in order received,
  // values without surrounding blanks.
  std::vector<Header> headers;
  std::string body;
  // The URL of the final answer, after redirects.
  std::string effective_url;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
  InvalidRequest,    // the URL or the request could not be used; nothing was sent
  ProtocolRefused,   // the URL or a redirect target has a scheme that is not allowed
  AddressRefused,    // the address policy vetoed every address of the host
  Resolve,           // name resolution failed
  Connect,           // the connection failed
  Tls,               // handshake or certificate verification failed
  Timeout,           // a time limit ran out
  TooManyRedirects,  // more redirects than allowed
  BodyTooLarge,      // the body exceeded the request's cap
  Cancelled,         // the stop token was triggered
  Transfer,          // anything else on the way
};

struct Error {
  ErrorKind kind = ErrorKind::Transfer;
  std::string text;  // the library's description, in English
};

// What the engine's HTTP callers depend on, so that they can be tested with a fake keyed by URL.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<Response, Error> send(const Request& request) = 0;
};

class Client final : public Transport {
 public:
  // Fails when the library cannot be initialised or a setting cannot be applied.
  static std::expected<std::unique_ptr<Client>, Error> create(ClientSettings settings,
                                                              Overrides overrides = {});
  ~Client() override;

  std::expected<Response, Error> send(const Request& request) override;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The `charset` parameter of a Content-Type value, lower-cased and unquoted; empty when none.
std::string charset_of(std::string_view content_type);

// The body decoded from the charset of the answer's Content-Type (UTF-8 when none is named) into
// UTF-8; malformed sequences become U+FFFD. Fails only for a charset this system cannot decode.
std::expected<std::string, std::string> body_text(const Response& response);

}  // namespace zx::core::http
