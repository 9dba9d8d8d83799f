// The HTTP transport under the cloud client: one request in, one status and
// (size-limited) body out. An abstract class so that the client can be driven
// by a fake; CurlHTTP is the real one, on libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace platterly::cloud {

struct HTTPRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // absolute http:// or https:// address
  // Sent as given, in this order. Apart from them only what HTTP itself needs
  // goes out (Host, Content-Length of a body): the transport adds no Accept,
  // Expect or other header of its own. A header with an empty value is not
  // sent at all.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent byte for byte when present (a POST); must outlive the call.
  std::optional<std::string_view> body;
  // At most this many bytes of the answer's body are read; the rest is left
  // unread and the connection dropped.
  std::size_t max_body_bytes = 1 << 20;
};

struct HTTPResponse {
  int status = 0;
  std::string body;  // at most max_body_bytes
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // Sends the request and reads the answer. Any HTTP status is a response,
  // not an error. Errors (connection, time limit, cancellation, a broken
  // answer) read like Go's *url.Error: `Post "<url>": <reason>`; a cancelled
  // context gives base::ErrCanceled (or ErrDeadlineExceeded for its deadline)
  // as the cause, the client's own time limit ErrDeadlineExceeded too.
  virtual base::Result<HTTPResponse> Do(const base::Context& ctx, const HTTPRequest& req) = 0;
};

// libcurl with the behaviour of a standard HTTP client: a total time limit
// per request (connecting, sending and reading the answer together), up to
// max_redirects redirects followed (301, 302 and 303 turn a POST into a GET
// without body, 307 and 308 repeat it with its body), http and https only,
// certificates verified against the system's store, proxies from the usual
// environment variables.
class CurlHTTP final : public HTTPClient {
 public:
  struct Options {
    std::chrono::milliseconds timeout{30'000};
    long max_redirects = 10;
  };
  CurlHTTP();
  explicit CurlHTTP(Options options);

  base::Result<HTTPResponse> Do(const base::Context& ctx, const HTTPRequest& req) override;

 private:
  Options options_;
};

}  // namespace platterly::cloud
