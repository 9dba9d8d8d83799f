/*
 * Sends an HTTP request through libcurl and follows redirects one hop at a time. Do checks the
 * headers, fixes one deadline for the whole chain and loops: Perform runs a single hop on new curl
 * handles, and a redirect answer goes through the policy before the next hop starts. Perform
 * drives the transfer with a multi handle while WriteBody fills a Sink up to the size limit. Calls
 * on one client share only its options, which nothing here changes after construction, and no
 * connection carries over from one hop to the next. Failures are worded by URLError, which redacts
 * addresses.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stop_token>

#include "base/text.h"

namespace platterly::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Runs from the CurlClient constructor, before any handle exists; call_once makes clients
// constructed at the same time wait until the one initialisation is over.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Go's url.Error names the method like this: "Get", "Post".
std::string Op(std::string_view method) {
  // "POST" and "post" both become "Post", an empty method "Get". The unsigned char casts are
  // needed because toupper and tolower are undefined for negative char values.
  std::string op(method.empty() ? "GET" : method);
  for (std::size_t i = 0; i < op.size(); ++i) {
    op[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(op[i]))
                                     : std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

// `Get "<url>": <reason>`, the address without its user information.
base::Error URLError(std::string_view op, std::string_view url, const base::Error& cause) {
  return base::Errorf("{} {}: {}", op, base::Quote(RedactURLs(url)), cause);
}

// For reasons that are plain text: RedactURLs also runs over the reason, since a libcurl message
// or a quoted Location may hold an address with a password. The overload above is for an error
// that must stay recognisable as the cause.
base::Error URLError(std::string_view op, std::string_view url, std::string_view reason) {
  return base::Error(fmt::format("{} {}: {}", op, base::Quote(RedactURLs(url)), RedactURLs(reason)));
}

// The address as libcurl itself reads it (dot segments removed, the scheme
// and host as it compares them); the text unchanged when it cannot.
std::string CurlNormalize(const std::string& text) {
  CURLU* u = curl_url();
  if (!u) return text;
  std::string out = text;
  char* full = nullptr;
  // CURLU_NON_SUPPORT_SCHEME lets schemes unknown to libcurl through, so they are normalised too.
  // If either call fails, out still holds the original text, and curl_free accepts the null
  // pointer.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
    out = full;
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

// The answer's body, kept up to the limit. Returning less than was offered
// makes libcurl stop the transfer (CURLE_WRITE_ERROR): the rest is not read.
struct Sink {
  CURL* handle;
  // body never grows beyond limit; WriteBody relies on this when it subtracts the two.
  std::size_t limit;
  std::string body;
  bool capped = false;
  bool reserved = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * count;
  if (!sink->reserved) {
    // One allocation for an announced length (never beyond the limit):
    // a large program is not copied again and again while it arrives.
    sink->reserved = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0)
      sink->body.reserve(std::min(static_cast<std::size_t>(announced), sink->limit));
  }
  // Cannot wrap around, as body.size() stays at or below limit. With a limit of 10 and 8 bytes
  // held, room is 2: a chunk of 2 is taken whole and capped stays false, while a chunk of 5 gives
  // its first 2 bytes and ends the transfer.
  const std::size_t room = sink->limit - sink->body.size();
  if (len <= room) {
    sink->body.append(data, len);
    return len;
  }
  sink->body.append(data, room);
  // Lets Perform tell this deliberate stop from a real write error, which has the same
  // CURLE_WRITE_ERROR code.
  sink->capped = true;
  return 0;
}

// A CR or LF in a name or value would end the header line and start another one. Names must be
// visible ASCII without a colon; values may also hold blanks, tabs and bytes from 0x80 up. An
// empty value passes.
bool ValidHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == ':') return false;
  }
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < ' ' && c != '\t') || u == 0x7F;
  });
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of a chain.
struct Hop {
  std::string method;
  std::string url;
  // A view of the caller's bytes, never a copy, so a 307 or 308 can send it again.
  std::optional<std::string_view> body;
  bool content_type = true;  // false once a redirect dropped the body
};

struct HopResult {
  int status = 0;
  std::string body;
  std::string location;      // the Location header as sent
  std::string redirect_url;  // Location resolved against the request
};

class CurlClient final : public Client {
 public:
  explicit CurlClient(Options options) : options_(std::move(options)) { GlobalInit(); }

  base::Result<Response> Do(const base::Context& ctx, const Request& req) override {
    const std::string op = Op(req.method);
    for (const auto& [name, value] : req.headers) {
      if (!ValidHeader(name, value)) {
        return base::Fail(URLError(
            op, req.url, fmt::format("net/http: invalid header field value for {}", base::Quote(name))));
      }
    }
    // Taken once, before the first hop, so redirects do not extend the limit: with 30 s allowed
    // and 12 s spent on the first hop, the second has 18 s left.
    const auto client_deadline = SteadyClock::now() + options_.timeout;
    std::vector<URL> via;
    Hop hop{req.method.empty() ? "GET" : req.method, req.url, req.body};
    for (;;) {
      auto got = Perform(ctx, op, req, hop, client_deadline);
      if (!got) return base::Fail(got.error());
      // A redirect status without a Location header is handed to the caller as an ordinary answer.
      if (!IsRedirect(got->status) || got->location.empty())
        return Response{got->status, std::move(got->body)};

      // The target is checked before anything is sent to it.
      auto from = ParseURL(CurlNormalize(hop.url));
      auto target = ParseURL(got->redirect_url);
      if (!from || !target || got->redirect_url.empty()) {
        return base::Fail(URLError(op, hop.url,
                                   fmt::format("failed to parse Location header {}",
                                               base::Quote(got->location))));
      }
      // Added before the policy runs, so via is never empty there and its front is the original
      // request.
      via.push_back(*from);
      const RedirectPolicy& policy = req.redirects ? req.redirects : RedirectPolicy(StandardRedirects);
      if (auto err = policy(*target, via)) return base::Fail(URLError(op, got->location, *err));
      if (target->scheme != "http" && target->scheme != "https") {
        return base::Fail(URLError(op, hop.url,
                                   fmt::format("redirect to unsupported protocol scheme {}",
                                               base::Quote(target->scheme))));
      }
      // 301, 302 and 303 make a GET of anything but GET and HEAD, without
      // the body; 307 and 308 repeat the request as it was.
      if (got->status != 307 && got->status != 308) {
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
        // These changes last for the rest of the chain: a POST answered with 302 becomes a GET
        // without body, and a later 307 repeats that GET, not the POST.
        hop.body.reset();
        hop.content_type = false;
      }
      hop.url = got->redirect_url;
    }
  }

 private:
  base::Result<HopResult> Perform(const base::Context& ctx, const std::string& op, const Request& req,
                                  const Hop& hop, SteadyClock::time_point client_deadline) const {
    if (auto err = ctx.Err()) return base::Fail(URLError(op, hop.url, *err));
    auto deadline = client_deadline;
    // Remembers which limit is the earlier one, since the error text differs; on a tie the
    // context's counts.
    const bool ctx_binds = ctx.Deadline() && *ctx.Deadline() <= client_deadline;
    if (ctx_binds) deadline = *ctx.Deadline();
    // Rounded up, so that 0.4 ms left becomes 1 ms. Rounded down it would be 0, which
    // CURLOPT_TIMEOUT_MS takes as no limit at all.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (remaining.count() <= 0) return base::Fail(TimeoutError(ctx, op, hop.url, ctx_binds, false));

    // Only the given headers: "Accept: */*" and "Expect: 100-continue" are
    // libcurl's own and are switched off; an empty value switches a header
    // off as well.
    List headers;
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next != nullptr) {
        (void)headers.release();
        // curl_slist_append returns the head of the list, usually the pointer already held.
        // Without the release before it, reset would free the list it is about to own. On failure
        // the old list is untouched and still owned.
        headers.reset(next);
      }
      return next != nullptr;
    };
    bool ok = add("Accept:") && add("Expect:");
    for (const auto& [name, value] : req.headers) {
      if (!hop.content_type && EqualFoldASCII(name, "Content-Type")) continue;
      ok = ok && add(value.empty() ? name + ":" : name + ": " + value);
    }
    if (!ok) return base::Fail(URLError(op, hop.url, "out of memory"));

    Easy easy(curl_easy_init());
    Multi multi(curl_multi_init());
    if (!easy || !multi) return base::Fail(URLError(op, hop.url, "cannot start libcurl"));
    CURL* h = easy.get();

    Sink sink{h, req.max_body_bytes, {}};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // With following off, libcurl reports the resolved target through CURLINFO_REDIRECT_URL, which
    // Do needs.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    // Keeps libcurl from using signals for its timeouts, which would affect the whole
    // multithreaded process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    // Go's client never sends a loopback request through a proxy.
    if (auto u = ParseURL(hop.url); u && isLoopback(u->Hostname())) curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (hop.body) {
      // POSTFIELDS with an explicit size sends the bytes as they are (no
      // copy, no form encoding); a null pointer would mean "read callback".
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->empty() ? "" : hop.body->data());
      // CURLOPT_POST fixes the method as POST; this replaces only the word on the request line and
      // keeps the body.
      if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (hop.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
      return base::Fail(URLError(op, hop.url, "cannot start libcurl"));
    // Detaches the easy handle on every return below. Locals are destroyed in reverse order, so
    // this happens before either handle is cleaned up.
    struct Remove {
      CURLM* m;
      CURL* e;
      ~Remove() { curl_multi_remove_handle(m, e); }
    } remove{multi.get(), h};

    // The multi interface lets a cancellation wake the wait at once instead
    // of at libcurl's next progress call.
    CURLM* m = multi.get();
    // Declared last, so it is destroyed first: its destructor waits for a callback running on
    // another thread, which therefore never touches a freed multi handle. curl_multi_wakeup may be
    // called from other threads, and a wakeup sent before the poll begins still makes that poll
    // return at once.
    std::stop_callback wake(ctx.Token(), [m] { curl_multi_wakeup(m); });
    for (;;) {
      if (ctx.Canceled()) return base::Fail(URLError(op, hop.url, *ctx.Err()));
      if (ctx_binds && ctx.Done()) return base::Fail(TimeoutError(ctx, op, hop.url, true, false));
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) return base::Fail(URLError(op, hop.url, curl_multi_strerror(mc)));
      if (running == 0) break;
      // The longest wait per round, cut to the context's remaining time: 300 ms left gives 300, 5
      // s gives 1000, a passed deadline 0. The client's own limit needs no entry here, because
      // CURLOPT_TIMEOUT_MS makes libcurl end the transfer.
      int wait_ms = 1000;
      if (auto d = ctx.Deadline()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - SteadyClock::now());
        wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, wait_ms));
      }
      mc = curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK) return base::Fail(URLError(op, hop.url, curl_multi_strerror(mc)));
    }

    CURLcode code = CURLE_OK;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_WRITE_ERROR && sink.capped) code = CURLE_OK;  // the limit, not a failure

    if (code == CURLE_OK) {
      HopResult out;
      out.status = static_cast<int>(status);
      out.body = std::move(sink.body);
      curl_header* loc = nullptr;
      // Index 0 and request -1 ask for the first Location of the last request. This string and the
      // redirect URL belong to the handle, so both are copied before it goes away.
      if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &loc) == CURLHE_OK && loc)
        out.location = loc->value;
      char* redirect = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        out.redirect_url = redirect;
      return out;
    }
    if (code == CURLE_OPERATION_TIMEDOUT)
      return base::Fail(TimeoutError(ctx, op, hop.url, ctx_binds, status != 0));
    std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    base::Error err = URLError(op, hop.url, reason);
    // Keeps the message and attaches errno in the generic category, so callers can compare the
    // code with std::errc values.
    if (os_errno != 0) {
      return base::Fail(base::Error::WithCode(
          err.Message(), std::error_code(static_cast<int>(os_errno), std::generic_category())));
    }
    return base::Fail(std::move(err));
  }

  // Go's texts: the context's own error when its deadline was the earlier
  // one, else the client's limit, before or after the answer's headers.
  static base::Error TimeoutError(const base::Context& ctx, std::string_view op, std::string_view url,
                                  bool ctx_binds, bool got_headers) {
    // value_or covers a context that does not yet report its end when libcurl's timer fires first.
    if (ctx_binds) return URLError(op, url, ctx.Err().value_or(base::ErrDeadlineExceeded));
    return URLError(op, url,
                    base::Errorf("{} ({})", base::ErrDeadlineExceeded,
                                 got_headers ? "Client.Timeout or context cancellation while reading body"
                                             : "Client.Timeout exceeded while awaiting headers"));
  }

  static bool EqualFoldASCII(std::string_view a, std::string_view b) {
    // The sizes must be compared first: this form of std::equal reads as many characters from b as
    // a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  }

  Options options_;
};

}  // namespace

std::optional<base::Error> StandardRedirects(const URL&, const std::vector<URL>& via) {
  // via already includes the request that was just redirected: at the tenth redirect it holds 10
  // entries and passes, at the eleventh 11 and fails.
  if (via.size() > 10) return base::Error("stopped after 10 redirects");
  return std::nullopt;
}

std::optional<base::Error> SameOriginRedirects(const URL& target, const std::vector<URL>& via) {
  if (auto err = StandardRedirects(target, via)) return err;
  if (via.empty()) return std::nullopt;
  const URL& first = via.front();
  // Compares with the first request, not the previous hop, so a chain cannot drift away step by
  // step. Hosts are compared as text: "a.example" and "a.example:443" count as different.
  if (target.scheme != first.scheme || target.host != first.host)
    return base::Error(fmt::format("refusing redirect to {}://{}", target.scheme, target.host));
  return std::nullopt;
}

std::shared_ptr<Client> NewClient(Options options) { return std::make_shared<CurlClient>(std::move(options)); }

}  // namespace platterly::http
