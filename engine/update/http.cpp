#include "update/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "base/text.h"

namespace platterly::update {
namespace {

using SteadyClock = std::chrono::steady_clock;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

base::Error URLError(const std::string& url, base::Error err) {
  return base::Errorf("Get {}: {}", base::Quote(url), err);
}

// The address as libcurl itself reads it (dot segments removed, relative
// references resolved against base when given); nothing when it cannot.
std::optional<std::string> CurlNormalize(const std::string& text, const std::string* base = nullptr) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  CURLUcode rc = CURLUE_OK;
  if (base) rc = curl_url_set(u, CURLUPART_URL, base->c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) rc = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* full = nullptr;
  if (rc == CURLUE_OK && curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

struct Transfer {
  const base::Context* ctx;
  CURL* handle;
  std::string body;
  std::int64_t max_body;
  bool capped = false;
  bool reserved = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (!t->reserved) {
    // One allocation for an announced length (never beyond the cap): large
    // programs are not copied again and again while they arrive.
    t->reserved = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0)
      t->body.reserve(static_cast<size_t>(std::min<std::int64_t>(announced, t->max_body)));
  }
  const auto room = static_cast<size_t>(t->max_body - static_cast<std::int64_t>(t->body.size()));
  if (len > room) {
    t->body.append(data, room);
    t->capped = true;
    return 0;  // ends the transfer: the caller has what it asked for
  }
  t->body.append(data, len);
  return len;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Canceled() ? 1 : 0;
}

struct Hop {
  int status = 0;
  std::string body;
  std::string location;      // the Location header as sent
  std::string redirect_url;  // Location resolved against the request
};

class CurlClient : public HTTPClient {
 public:
  explicit CurlClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  base::Result<Response> Get(const base::Context& ctx, const std::string& url,
                             const Headers& headers, std::int64_t max_body) override {
    GlobalInit();
    const auto client_deadline = SteadyClock::now() + timeout_;
    std::vector<URL> via;
    std::string current = url;
    for (;;) {
      auto hop = Perform(ctx, current, headers, max_body, client_deadline);
      if (!hop) return base::Fail(hop.error());
      const bool redirect = hop->status == 301 || hop->status == 302 || hop->status == 303 ||
                            hop->status == 307 || hop->status == 308;
      if (!redirect || hop->location.empty()) return Response{hop->status, std::move(hop->body)};

      auto from = ParseURL(CurlNormalize(current).value_or(current));
      auto target = ParseURL(hop->redirect_url);
      if (!from || !target || hop->redirect_url.empty())
        return base::Fail(URLError(hop->location, base::Error("invalid redirect address")));
      via.push_back(*from);
      if (auto err = sameHostRedirects(*target, via)) return base::Fail(URLError(hop->location, *err));
      current = hop->redirect_url;
    }
  }

 private:
  base::Result<Hop> Perform(const base::Context& ctx, const std::string& url,
                            const Headers& headers, std::int64_t max_body,
                            SteadyClock::time_point client_deadline) {
    if (auto err = ctx.Err()) return base::Fail(URLError(url, *err));
    auto deadline = client_deadline;
    const bool ctx_binds = ctx.Deadline() && *ctx.Deadline() <= client_deadline;
    if (ctx_binds) deadline = *ctx.Deadline();
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (remaining.count() <= 0) return base::Fail(TimeoutError(ctx, url, ctx_binds, false));

    for (const auto& [name, value] : headers) {
      if (name.find_first_of("\r\n:") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos)
        return base::Fail(URLError(url, base::Error(fmt::format(
                                            "invalid header {}", base::Quote(name)))));
    }

    CURL* h = curl_easy_init();
    if (!h) return base::Fail(URLError(url, base::Error("cannot start a transfer")));
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
      // "Name;" is libcurl's way of sending a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    list = curl_slist_append(list, "Accept:");  // libcurl adds "Accept: */*" otherwise

    Transfer t{&ctx, h, {}, max_body};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    if (auto u = ParseURL(url); u && isLoopback(u->Hostname()))
      curl_easy_setopt(h, CURLOPT_PROXY, "");

    CURLcode rc = curl_easy_perform(h);
    Hop hop;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    hop.status = static_cast<int>(status);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.capped)) {
      curl_header* loc = nullptr;
      if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &loc) == CURLHE_OK && loc)
        hop.location = loc->value;
      char* redirect = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        hop.redirect_url = redirect;
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(h);

    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.capped)) {
      hop.body = std::move(t.body);
      return hop;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Err()) return base::Fail(URLError(url, *ctx.Err()));
    if (rc == CURLE_OPERATION_TIMEDOUT) return base::Fail(TimeoutError(ctx, url, ctx_binds, status != 0));
    std::string why = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    return base::Fail(URLError(url, base::Error(std::move(why))));
  }

  // Go's texts: the context's own error when its deadline was the earlier
  // one, else the client's limit, before or after the answer's headers.
  base::Error TimeoutError(const base::Context& ctx, const std::string& url, bool ctx_binds,
                           bool got_headers) const {
    if (ctx_binds) return URLError(url, ctx.Err().value_or(base::ErrDeadlineExceeded));
    return URLError(url, base::Errorf("{} ({})", base::ErrDeadlineExceeded,
                                      got_headers
                                          ? "Client.Timeout or context cancellation while reading body"
                                          : "Client.Timeout exceeded while awaiting headers"));
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::optional<base::Error> sameHostRedirects(const URL& target, const std::vector<URL>& via) {
  if (via.empty()) return std::nullopt;
  if (via.size() >= 5) return base::Error("too many redirects");
  const URL& first = via.front();
  if (target.scheme != first.scheme || target.host != first.host)
    return base::Error(fmt::format("refusing redirect to {}://{}", target.scheme, target.host));
  return std::nullopt;
}

std::shared_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout) {
  return std::make_shared<CurlClient>(timeout);
}

}  // namespace platterly::update
