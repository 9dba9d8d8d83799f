/*
 * Sends one HTTP request per Do call through libcurl and words failures as operation, quoted URL
 * and reason. Do checks the context, builds the header list, sets up an easy handle and drives it
 * through a multi handle until the transfer ends, the context ends or libcurl fails. WriteBody
 * collects the answer in a Sink that lives on Do's stack. The handles belong to the call, so no
 * connection is kept between requests; only the options and the one-time libcurl setup outlive it.
 */
#include "cloud/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/text.h"

namespace platterly::cloud {
namespace {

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

// libcurl's global setup has to come before its other calls. The once_flag lets several clients be
// constructed at the same time, with one of them doing the setup and the others waiting for it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Go's url.Error names the method like this: "Get", "Post".
std::string Op(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 0; i < op.size(); ++i) {
    // The casts to unsigned char are needed because toupper and tolower are undefined for negative
    // values, which a plain char above 0x7F can have.
    op[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(op[i]))
                                     : std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

// The answer's body, kept up to the limit. Returning less than was offered
// makes libcurl stop the transfer (CURLE_WRITE_ERROR): the rest is not read.
struct Sink {
  std::string* body;
  std::size_t limit;
  bool full = false;
};

// With a limit of 10, 8 bytes stored and 5 offered, room is 2: two bytes are kept, full is set and
// 0 is returned. A body that ends exactly at the limit never sets full. The stored size cannot
// pass the limit, so the subtraction does not wrap.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * count;
  std::size_t room = sink->limit - sink->body->size();
  if (len <= room) {
    sink->body->append(data, len);
    return len;
  }
  sink->body->append(data, room);
  sink->full = true;
  return 0;
}

// Control characters are refused because a line break inside a name or value would start a new
// header line. Tabs and bytes from 0x80 up are allowed in a value but not in a name, which also
// may not hold a space or a colon.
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

}  // namespace

CurlHTTP::CurlHTTP() : CurlHTTP(Options{}) {}

CurlHTTP::CurlHTTP(Options options) : options_(options) { GlobalInit(); }

// A 404 or 500 is a normal response here, since libcurl is not told to fail on error statuses. A
// body longer than max_body_bytes also counts as success and comes back cut to the limit.
base::Result<HTTPResponse> CurlHTTP::Do(const base::Context& ctx, const HTTPRequest& req) {
  const std::string op = Op(req.method);
  auto fail = [&](std::string_view reason) {
    return base::Fail(base::Error(fmt::format("{} {}: {}", op, base::Quote(req.url), reason)));
  };
  auto fail_with = [&](const base::Error& cause, std::string_view suffix = {}) {
    return base::Fail(base::Errorf("{} {}: {}{}", op, base::Quote(req.url), cause, suffix));
  };
  if (auto err = ctx.Err()) return fail_with(*err);

  // Only the given headers: "Accept: */*" and "Expect: 100-continue" are
  // libcurl's own and are switched off; an empty value switches a header off.
  List headers;
  auto add = [&](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so headers still
    // owns it. On success it returns the list's head, usually the same pointer, so ownership is
    // released first; a plain reset would free the list just extended.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  bool ok = add("Accept:") && add("Expect:");
  for (const auto& [name, value] : req.headers) {
    if (!ValidHeader(name, value)) {
      return fail(fmt::format("net/http: invalid header field value for {}", base::Quote(name)));
    }
    ok = ok && add(value.empty() ? name + ":" : name + ": " + value);
  }
  if (!ok) return fail("out of memory");

  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return fail("cannot start libcurl");
  CURL* h = easy.get();

  HTTPResponse resp;
  Sink sink{&resp.body, req.max_body_bytes};
  char errbuf[CURL_ERROR_SIZE] = {};
  // libcurl reads a timeout of 0 as no timeout at all, so zero and negative settings become 1 ms.
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, options_.timeout.count()));
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The limit is set for redirects too, so a server cannot send the client on to another scheme
  // such as file.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (req.body) {
    // POSTFIELDS with an explicit size sends the bytes as they are (no
    // copy, no form encoding); a null pointer would mean "read callback".
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->empty() ? "" : req.body->data());
  } else if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Replaces only the method word in the request line, for example with DELETE.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return fail("cannot start libcurl");
  // The easy handle has to leave the multi handle before either is cleaned up. Being declared
  // after both, this guard runs first on each return below.
  struct Remove {
    CURLM* m;
    CURL* e;
    ~Remove() { curl_multi_remove_handle(m, e); }
  } remove{multi.get(), h};

  // The multi interface lets a cancellation wake the wait at once instead of
  // at libcurl's next progress call.
  CURLM* m = multi.get();
  // Declared last, so destroyed first: its destructor waits for a callback that is already
  // running, and the multi handle is still alive then. A wakeup that arrives between two polls is
  // not lost, as it makes the next poll return at once.
  std::stop_callback wake(ctx.Token(), [m] { curl_multi_wakeup(m); });
  for (;;) {
    if (auto err = ctx.Err()) return fail_with(*err);
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
    if (running == 0) break;
    int wait_ms = 1000;
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::Context::Clock::now());
      // With 250 ms left the wait is 250, with 5 s left it is 1000, and past the deadline it is 0.
      // Rounding up turns 0.4 ms into 1, so the loop does not spin just before the deadline.
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, wait_ms));
    }
    mc = curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
  }

  CURLcode code = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
  }
  long status = 0;
  // The status stays 0 when no response header has arrived, which picks the wording of the timeout
  // error below.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);

  if (code == CURLE_WRITE_ERROR && sink.full) code = CURLE_OK;  // the limit, not a failure
  switch (code) {
    case CURLE_OK:
      return resp;
    case CURLE_OPERATION_TIMEDOUT:
      return fail_with(base::ErrDeadlineExceeded,
                       status == 0 ? " (Client.Timeout exceeded while awaiting headers)"
                                   : " (Client.Timeout or context cancellation while reading body)");
    case CURLE_TOO_MANY_REDIRECTS:
      return fail(fmt::format("stopped after {} redirects", options_.max_redirects));
    default:
      break;
  }
  // The error buffer holds the more specific text, but libcurl does not fill it for every error,
  // so the general text for the code stands in.
  std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  std::string message = fmt::format("{} {}: {}", op, base::Quote(req.url), reason);
  if (os_errno != 0) {
    return base::Fail(base::Error::WithCode(
        std::move(message), std::error_code(static_cast<int>(os_errno), std::generic_category())));
  }
  return base::Fail(base::Error(std::move(message)));
}

}  // namespace platterly::cloud
