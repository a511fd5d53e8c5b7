/*
 * Sends one HTTP request at a time over a reused libcurl handle and turns the answer's body into
 * UTF-8 text. Each send resets the handle, applies the client's settings and then the request,
 * runs the transfer and releases what the request allocated. A Transfer on the stack of that send
 * links the callbacks to the result: they fill the Response and raise flags that explain why a
 * transfer was stopped, and classify reads those flags before the library's code. Reading text is
 * a separate step on a finished Response: the charset is taken from its Content-Type and the body
 * converted from it.
 */
#include "core/http.hpp"

#include <curl/curl.h>
#include <iconv.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/crypto.hpp"
#include "core/net/network_setup.hpp"
#include "core/text.hpp"

namespace zx::core::http {

namespace {

// State of one transfer, shared with the library's callbacks.
struct Transfer {
  // Borrowed from send, which keeps the Response alive for the whole transfer; the header and body
  // callbacks write straight into it.
  Response* response = nullptr;
  std::size_t max_body_bytes = 0;
  // May point to an empty std::function, which means no restriction, so both the pointer and the
  // function are tested before a call.
  const AddressPolicy* policy = nullptr;
  std::stop_token stop;
  // Set by on_body because the library reports its refusal as a plain write error, which classify
  // could not tell from other failures.
  bool body_too_large = false;
  // Stays set once an address was refused, even if a later address of the host connects; classify
  // therefore also looks at the result code.
  bool address_refused = false;
};

// The result is a view into the caller's buffer. Line ends are cut at the back only, since header
// lines arrive with their CR LF.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Called by the library once per complete header line, which is not zero-terminated.
// "Content-Type: text/html\r\n" has its colon at 12 and is stored as "Content-Type" and
// "text/html". The blank line that ends the headers has no colon and is skipped, as is a line that
// starts with one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Each answer of a redirect chain starts with its status line; only the last answer's headers stay.
  if (line.starts_with("HTTP/")) {
    transfer->response->headers.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    transfer->response->headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))), false});
  }
  // Any other count would make the library fail the transfer, so skipped lines are reported as
  // consumed too.
  return size * count;
}

// Collects the body piece by piece and keeps body.size() at or below the cap. A piece that does
// not fit is refused whole, so nothing past the cap is ever stored.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string& body = transfer->response->body;
  // The subtraction cannot wrap because of that invariant, while adding the sizes could. With a
  // cap of 10 and 8 bytes held, a piece of 2 is accepted and a piece of 3 is refused.
  if (length > transfer->max_body_bytes - body.size()) {
    transfer->body_too_large = true;
    return 0;  // makes the library stop with a write error
  }
  body.append(data, length);
  return length;
}

// A non-zero answer makes the library abort with CURLE_ABORTED_BY_CALLBACK, which classify turns
// into Cancelled. A request without a stop source has an empty token and is never stopped here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// Runs after name resolution, once per connection attempt, so the policy judges the numeric
// address about to be used and not the host name.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->policy != nullptr && *transfer->policy) {
    const auto ip = ip_from_sockaddr(&address->addr);
    // An address that is neither IPv4 nor IPv6 cannot be shown to the policy and counts as
    // refused.
    if (!ip || !(*transfer->policy)(*ip)) {
      transfer->address_refused = true;
      // Fails this attempt alone; the library may go on to another address of the same host.
      return CURL_SOCKET_BAD;
    }
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts. A failure
  // gives -1, which is CURL_SOCKET_BAD here.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The flags come first because they know more than the code. Codes without a case of their own,
// such as CURLE_OUT_OF_MEMORY from apply_request, become Transfer.
ErrorKind classify(CURLcode code, const Transfer& transfer) {
  if (transfer.body_too_large) return ErrorKind::BodyTooLarge;
  // If one address was refused but another connected and then timed out, the code is not
  // CURLE_COULDNT_CONNECT and the timeout is what gets reported.
  if (transfer.address_refused && code == CURLE_COULDNT_CONNECT) return ErrorKind::AddressRefused;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    // Also what apply_request returns for a header that holds a line break.
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ErrorKind::InvalidRequest;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::ProtocolRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
      return ErrorKind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::Tls;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorKind::TooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::BodyTooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::Cancelled;
    default:
      return ErrorKind::Transfer;
  }
}

// Builds the comma-separated list libcurl expects: Http and Https give "http,https". An empty
// vector would give an empty text, which create rules out beforehand.
std::string protocols_text(const std::vector<Protocol>& protocols) {
  std::string out;
  for (Protocol protocol : protocols) {
    if (!out.empty()) out += ',';
    out += protocol == Protocol::Http ? "http" : "https";
  }
  return out;
}

bool has_header(const Request& request, std::string_view name) {
  for (const Header& header : request.headers)
    if (ascii_iequals(header.name, name)) return true;
  return false;
}

// A header list that wipes its strings when released: values may hold tokens.
class HeaderList {
 public:
  // Wiping must come before the release, as the nodes own their copies of the lines.
  ~HeaderList() {
    for (curl_slist* node = list_; node != nullptr; node = node->next)
      wipe(node->data, std::strlen(node->data));
    curl_slist_free_all(list_);
  }
  // Takes the line by value so that this copy can be wiped once the library has made its own. On
  // failure list_ still holds the earlier nodes, which the destructor then wipes and frees.
  bool add(std::string line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    wipe(line);
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace

struct Client::Impl {
  // Settings and overrides are kept for the client's whole life because the reset at the start of
  // each send drops every option and they have to be applied again.
  ClientSettings settings;
  Overrides overrides;
  CurlHandle handle;
  // The allowed schemes in libcurl's text form, built once in create and used for the first URL
  // and for redirects.
  std::string protocols;

  std::expected<Response, Error> send(const Request& request);
  CURLcode apply_settings(Transfer& transfer, char* error_buffer, curl_slist* connect_to);
  CURLcode apply_request(const Request& request, HeaderList& headers, curl_mime*& mime);
};

std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
Client::~Client() = default;

std::expected<std::unique_ptr<Client>, Error> Client::create(ClientSettings settings, Overrides overrides) {
  if (settings.protocols.empty())
    return std::unexpected(Error{ErrorKind::InvalidRequest, "no protocol allowed"});
  auto impl = std::make_unique<Impl>();
  impl->handle = make_curl_handle();
  if (!impl->handle)
    return std::unexpected(Error{ErrorKind::Transfer, "the HTTP library could not be initialised"});
  // Has to happen before settings is moved from on the next line.
  impl->protocols = protocols_text(settings.protocols);
  impl->settings = std::move(settings);
  impl->overrides = std::move(overrides);
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

std::expected<Response, Error> Client::send(const Request& request) {
  return impl_->send(request);
}

// Hands the library pointers to the transfer and the error buffer, which belong to the calling
// send and must outlive curl_easy_perform.
CURLcode Client::Impl::apply_settings(Transfer& transfer, char* error_buffer, curl_slist* connect_to) {
  CurlOptions options(handle.get());
  set_secure_defaults(options, {.protocols = protocols.c_str(),
                                .ca_file = overrides.ca_file,
                                .error_buffer = error_buffer,
                                .on_progress = &on_progress,
                                .progress_data = &transfer});
  // With max_redirects at 0 following is off and a 302 comes back as an ordinary answer. For the
  // time limits, libcurl reads a total of 0 as no limit and a connect limit of 0 as its own
  // default.
  options.set(CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str())
      .set(CURLOPT_FOLLOWLOCATION, settings.max_redirects > 0 ? 1L : 0L)
      .set(CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects))
      .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()))
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
  if (connect_to != nullptr) options.set(CURLOPT_CONNECT_TO, connect_to);
  if (!settings.user_agent.empty()) options.set(CURLOPT_USERAGENT, settings.user_agent.c_str());
  // The size option rejects a too large declared Content-Length before the body is read, while
  // on_body counts what really arrives, as with chunked answers that declare nothing. A cap of 0
  // switches the option off in libcurl, and then on_body refuses the first byte.
  options.set(CURLOPT_HEADERFUNCTION, &on_header)
      .set(CURLOPT_HEADERDATA, &transfer)
      .set(CURLOPT_WRITEFUNCTION, &on_body)
      .set(CURLOPT_WRITEDATA, &transfer)
      .set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket)
      .set(CURLOPT_OPENSOCKETDATA, &transfer)
      .set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_body_bytes));
  return options.result();
}

// Fills headers and mime, which send owns, so that they can be released after the transfer or
// after an early return here. The library does not copy the header list or the request body, so
// both must live until the transfer ends.
CURLcode Client::Impl::apply_request(const Request& request, HeaderList& headers, curl_mime*& mime) {
  CURL* h = handle.get();
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps the first error: once rc is not CURLE_OK, later options are skipped and that code is
  // returned.
  const auto set = [&rc, h](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  for (const Header& header : request.headers) {
    // A line break in a name or value would let it add further header lines to the request, and a
    // colon in a name would move the point where the value starts.
    if (header.name.find_first_of(":\r\n") != std::string::npos ||
        header.value.find_first_of("\r\n") != std::string::npos)
      return CURLE_BAD_FUNCTION_ARGUMENT;
    // "Name;" is the library's way to send a header with an empty value.
    if (!headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
      return CURLE_OUT_OF_MEMORY;
  }
  // The library would add its own defaults; the caller decides these.
  if (!headers.add("Expect:")) return CURLE_OUT_OF_MEMORY;
  // A line with a name and nothing after the colon removes the library's own header. With a form
  // this is left out, because the library must write the multipart Content-Type with its boundary.
  if (!has_header(request, "content-type") && request.form.empty() && !headers.add("Content-Type:"))
    return CURLE_OUT_OF_MEMORY;
  set(CURLOPT_HTTPHEADER, headers.get());

  if (!request.form.empty()) {
    // Stored in the caller's variable at once, so a failure in a later part still leaves send able
    // to free the whole form.
    mime = curl_mime_init(h);
    for (const FormPart& part : request.form) {
      curl_mimepart* field = curl_mime_addpart(mime);
      if (rc == CURLE_OK) rc = curl_mime_name(field, part.name.c_str());
      // The size is passed explicitly, so part data may contain zero bytes.
      if (rc == CURLE_OK) rc = curl_mime_data(field, part.data.data(), part.data.size());
      if (rc == CURLE_OK && part.filename) rc = curl_mime_filename(field, part.filename->c_str());
      if (rc == CURLE_OK && part.content_type) rc = curl_mime_type(field, part.content_type->c_str());
    }
    set(CURLOPT_MIMEPOST, mime);
  } else if (request.method == "POST" || !request.body.empty()) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  }
  // Comes after the body options because each of these options changes the method; the last one
  // set decides, and a HEAD answer is then not waited on for a body.
  if (request.method == "HEAD") set(CURLOPT_NOBODY, 1L);
  // Replaces just the verb: a PUT with a body travels as a POST with another name, a DELETE
  // without one as a GET with another name.
  if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  return rc;
}

std::expected<Response, Error> Client::Impl::send(const Request& request) {
  CURL* const easy = handle.get();
  curl_easy_reset(easy);  // keeps the connection cache
  Response response;
  // Points at the response above and the client's own policy; the size cap and the stop token come
  // from the request.
  Transfer transfer{&response, request.max_body_bytes, &settings.address_policy, request.stop};
  // Starts zeroed so that an empty text later means the library gave no detail.
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_slist* connect_to = nullptr;
  for (const std::string& rule : overrides.connect_to)
    connect_to = curl_slist_append(connect_to, rule.c_str());
  HeaderList headers;
  curl_mime* mime = nullptr;

  CURLcode rc = apply_settings(transfer, error_buffer, connect_to);
  if (rc == CURLE_OK) rc = apply_request(request, headers, mime);
  if (rc == CURLE_OK) rc = curl_easy_perform(easy);

  // Covers both ways to pass the cap: bytes counted by on_body, and a declared length the library
  // rejected by itself.
  const bool oversized = transfer.body_too_large || rc == CURLE_FILESIZE_EXCEEDED;
  // For OversizedBody::Empty the failure becomes a success that keeps the status and headers. With
  // a cap of 1000, a 200 answer declaring 2000 bytes returns status 200 and an empty body.
  if (rc != CURLE_OK && oversized && request.oversized_body == Request::OversizedBody::Empty) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    // Without a status the answer never arrived, so the error stays an error.
    if (response.status > 0) {
      wipe(response.body);
      response.body.clear();
      rc = CURLE_OK;
    }
  }
  if (rc == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    // The text belongs to the handle and is copied into the response, since the next send would
    // invalidate it.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
      response.effective_url = effective;
  }
  // The handle keeps pointers to these until its next reset; clear them before they go.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, nullptr);
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, nullptr);
  // Follows the clearing of the options, so the handle never refers to freed memory. A null form
  // or list is accepted by both calls.
  curl_mime_free(mime);
  curl_slist_free_all(connect_to);

  if (rc != CURLE_OK) {
    // The body may hold part of an answer, which is wiped rather than left in released memory.
    wipe(response.body);
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    return std::unexpected(Error{classify(rc, transfer), detail});
  }
  return response;
}

namespace {

// Valid text is copied unchanged. Otherwise the text is rebuilt one code point at a time, which
// relies on next_code_point moving pos forward on each call.
std::string replace_malformed_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

// Converts through a fixed chunk, emptied into out after each round. The error text names the
// charset and never the body.
std::expected<std::string, std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::unexpected("unknown charset " + charset);
  std::string out;
  // iconv takes a non-const pointer but does not write to the input.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char chunk[4096];
  while (in_left > 0) {
    char* out_ptr = chunk;
    std::size_t out_left = sizeof chunk;
    const std::size_t rc = iconv(converter, &in, &in_left, &out_ptr, &out_left);
    out.append(chunk, sizeof chunk - out_left);
    // E2BIG just means the chunk is full; in and in_left already stand after the converted bytes,
    // so the next round continues there. On the other errors in stands at the offending byte, so
    // at least one byte is left to skip.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An invalid or cut sequence: one replacement character, then go on after the byte.
      append_utf8(out, U'\uFFFD');
      ++in;
      --in_left;
    }
  }
  iconv_close(converter);
  return out;
}

}  // namespace

// Walks the parameters after the first semicolon; the first one named charset wins. A value of two
// quotes gives an empty text, which body_text treats like a missing charset.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view param = content_type.substr(pos + 1);
    const std::size_t next = param.find(';');
    param = trim(param.substr(0, next));
    // Next is relative to the text after pos, hence the added 1. In "a/b; x=1; charset=UTF-8" pos
    // is 3 and next is 4, so pos becomes 8, the second semicolon. It is updated before the
    // continue below, which would otherwise loop on the same parameter.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !ascii_iequals(trim(param.substr(0, eq)), "charset")) continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return ascii_lower(value);
  }
  return {};
}

std::expected<std::string, std::string> body_text(const Response& response) {
  const std::string charset = charset_of(response.header("content-type").value_or(""));
  // US-ASCII is a subset of UTF-8, so it shares the path that needs no converter.
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii")
    return replace_malformed_utf8(response.body);
  return convert_to_utf8(response.body, charset);
}

}  // namespace zx::core::http
