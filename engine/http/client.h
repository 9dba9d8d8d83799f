// The engine's one HTTP client, shared by the cloud client and the updater:
// one request in, one status and a size-limited body out. An abstract class
// so that callers can be driven by a fake; NewClient gives the real one, on
// libcurl.
//
// Redirects are followed here, hop by hop, so that the caller's policy sees
// every target before anything is sent to it (libcurl's own following would
// re-send a body to wherever a server points).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "http/url.h"

namespace platterly::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Decides whether the redirect to target is followed. via holds the requests
// made so far, the first one first. An error stops the chain; the request
// then fails with `<Op> "<Location>": <error>`, as Go's client reports it.
using RedirectPolicy =
    std::function<std::optional<base::Error>(const URL& target, const std::vector<URL>& via)>;

// At most ten redirects are followed; the eleventh is not ("stopped after 10
// redirects").
std::optional<base::Error> StandardRedirects(const URL& target, const std::vector<URL>& via);

// For requests whose body must not travel anywhere else: the standard limit,
// and a target must keep the scheme and host (port included) of the first
// request ("refusing redirect to <scheme>://<host>"). So an https address
// never hands a report to plain http or to another server.
std::optional<base::Error> SameOriginRedirects(const URL& target, const std::vector<URL>& via);

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;     // absolute http:// or https:// address
  // Sent as given, in this order. Apart from them only what HTTP itself needs
  // goes out (Host, Content-Length of a body): the client adds no Accept,
  // Accept-Encoding, Expect or other header of its own. A header with an
  // empty value is not sent at all.
  Headers headers;
  // Sent byte for byte when present (a POST); must outlive the call.
  std::optional<std::string_view> body;
  // At most this many bytes of the final answer's body are read; the rest is
  // left unread and the connection dropped. That is not an error: the caller
  // sees a body of exactly this size.
  std::size_t max_body_bytes = 1 << 20;
  // Empty: StandardRedirects. 301, 302 and 303 turn a POST into a GET
  // without body; 307 and 308 repeat it with its body.
  RedirectPolicy redirects;
};

struct Response {
  int status = 0;
  std::string body;  // at most max_body_bytes
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends the request and reads the answer. Any HTTP status is a response,
  // not an error. Errors (connection, time limit, cancellation, a broken
  // answer, a refused redirect) read like Go's *url.Error: `Post "<url>":
  // <reason>`, with any user information in addresses replaced by "***"
  // (RedactURLs). A cancelled context gives base::ErrCanceled (or
  // ErrDeadlineExceeded for its deadline) as a cause, the client's own time
  // limit ErrDeadlineExceeded too; a system error keeps its errno code.
  virtual base::Result<Response> Do(const base::Context& ctx, const Request& req) = 0;
};

struct Options {
  // The total time of one request: connecting, redirects, sending and
  // reading the answer together.
  std::chrono::milliseconds timeout{30'000};
  // Certificates to trust instead of the system's store (tests with their
  // own loopback TLS server); empty: the system's store.
  std::string ca_file;
};

// libcurl with the behaviour of a standard HTTP client: http and https only,
// certificates verified, proxies from the usual environment variables but
// never for loopback hosts (as Go's client), redirects as the request's
// policy allows, cancellation that ends a request in flight at once.
std::shared_ptr<Client> NewClient(Options options = {});

}  // namespace platterly::http
