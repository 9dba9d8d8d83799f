// The updater's HTTP client: an interface (tests and the engine may supply
// their own) and the libcurl implementation the engine uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "update/url.h"

namespace platterly::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  std::string body;  // at most the requested number of bytes
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // A GET of url that sends exactly the given headers (and Host, which
  // HTTP/1.1 needs). The body of the final answer is read until its end or
  // until max_body bytes have arrived; the transfer then stops, which is not
  // an error (the caller sees a body of max_body bytes). Errors name the
  // method and the address as Go's HTTP client does: `Get "<url>": <why>`;
  // a cancelled context or its deadline is among the causes (ErrCanceled,
  // ErrDeadlineExceeded).
  virtual base::Result<Response> Get(const base::Context& ctx, const std::string& url,
                                     const Headers& headers, std::int64_t max_body) = 0;
};

// The time limit of one request: connection, redirects and body.
inline constexpr std::chrono::milliseconds kHTTPTimeout{60000};

// The redirect rule: a redirect to target is followed only when it keeps the
// scheme and host (port included) of the chain's first request; via holds
// the requests made so far (the first one first). At most four redirects
// are followed: the fifth gives "too many redirects". Another scheme or host
// gives "refusing redirect to <scheme>://<host>".
std::optional<base::Error> sameHostRedirects(const URL& target, const std::vector<URL>& via);

// libcurl with certificate checks, only http and https, no proxy for
// loopback hosts (as Go's client), the time limit over the whole request
// and redirects decided by sameHostRedirects. Headers libcurl would add on
// its own (Accept) are not sent; no Accept-Encoding, so bodies arrive as
// the server stored them and the byte limits hold.
std::shared_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout = kHTTPTimeout);

}  // namespace platterly::update
