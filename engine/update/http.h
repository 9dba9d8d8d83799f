// The updater's side of the engine's HTTP client (http/client.h): its time
// limit, its redirect rule, and the address helpers under the names the
// release checks use.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "http/client.h"
#include "http/url.h"

namespace platterly::update {

using http::isLoopback;
using http::ParseURL;
using http::URL;

// The time limit of one request: connection, redirects and body.
inline constexpr std::chrono::milliseconds kHTTPTimeout{60000};

// The redirect rule: a redirect to target is followed only when it keeps the
// scheme and host (port included) of the chain's first request; via holds
// the requests made so far (the first one first). At most four redirects
// are followed: the fifth gives "too many redirects". Another scheme or host
// gives "refusing redirect to <scheme>://<host>".
std::optional<base::Error> sameHostRedirects(const URL& target, const std::vector<URL>& via);

// The engine's HTTP client with the updater's time limit.
std::shared_ptr<http::Client> NewHTTPClient(std::chrono::milliseconds timeout = kHTTPTimeout);

}  // namespace platterly::update
