/*
 * Checks a redirect against the first request of its chain and builds the HTTP client with the
 * caller's time limit.
 */
#include "update/http.h"

#include <fmt/format.h>

namespace platterly::update {

std::optional<base::Error> sameHostRedirects(const URL& target, const std::vector<URL>& via) {
  // An empty chain has no first request to compare with, and front() on it would be undefined.
  if (via.empty()) return std::nullopt;
  if (via.size() >= 5) return base::Error("too many redirects");
  const URL& first = via.front();
  if (target.scheme != first.scheme || target.host != first.host)
    return base::Error(fmt::format("refusing redirect to {}://{}", target.scheme, target.host));
  return std::nullopt;
}

std::shared_ptr<http::Client> NewHTTPClient(std::chrono::milliseconds timeout) {
  return http::NewClient(http::Options{.timeout = timeout, .ca_file = {}});
}

}  // namespace platterly::update
