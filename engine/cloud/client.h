// The engine's client of the cloud report service (the "Norvale Platterly
// Cloud"): it stores upload payloads and erasure certificates and checks that
// the service stored exactly the bytes sent, and it fetches one stored report
// or the history of one drive. It prints nothing; every text it returns from
// the service has its control characters removed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cloud/http.h"
#include "cloud/records.h"

namespace platterly::cloud {

// The service's address when PLATTERLY_CLOUD_URL is empty: a build setting
// (CMake cache variable PLATTERLY_CLOUD_DEFAULT_URL), by default a host under
// .invalid until a real service exists.
extern const std::string_view kBuiltInBaseURL;

// Answers are read up to this many bytes; the rest is not read.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;
// The total time of one request: connecting, sending and reading the answer.
inline constexpr std::chrono::milliseconds kTimeLimit{30'000};

// An answer with an unexpected HTTP status.
struct APIError {
  int Status = 0;       // the HTTP status code
  std::string Message;  // the service's own error text (control characters removed); may be empty

  // "cloud: %s (HTTP %d)" with message and status, or "cloud: HTTP %d".
  std::string Text() const;
  // The error value that carries it (found again by AsAPIError through any
  // wrapping).
  base::Error ToError() const;
};

// The APIError inside err (at any depth of wrapping), if there is one: the
// test "by type" of the commands that print its text without "Error: ".
std::optional<APIError> AsAPIError(const base::Error& err);
// True for an APIError with status 404.
bool IsNotFound(const base::Error& err);

// The text for people of a service warning code; an unknown code unchanged.
std::string FlagText(std::string_view code);

class Client {
 public:
  std::string BaseURL;                // scheme, host and optional path prefix; never ends in "/"
  std::string UserAgent;              // "User-Agent" of every request
  // 30 s total per request, standard TLS. Lookups follow redirects as a
  // standard client does; uploads only within the scheme and host of the
  // request (http::SameOriginRedirects).
  std::shared_ptr<HTTPClient> HTTP;

  // POST /v1/reports with the payload bytes as they are. Status 200/201: the
  // answer, whose sha256 must equal the lower-case hex SHA-256 of body
  // ("cloud: checksum mismatch (sent %s, stored %s)"); a body that is no
  // UploadResult or has no id gives "cloud: unexpected response: %s" with at
  // most its first 200 bytes. Status 429 with a usable "latest": that earlier
  // report, Limited set, unchecked. Anything else: an APIError.
  base::Result<UploadResult> Upload(const base::Context& ctx, std::string_view body) const;
  // POST /v1/erasures, as Upload without the 429 rule.
  base::Result<ErasureResult> UploadErasure(const base::Context& ctx, std::string_view body) const;
  // GET /v1/reports/<ID trimmed, upper-cased, escaped as one path segment>.
  base::Result<Report> GetReport(const base::Context& ctx, std::string_view id) const;
  // GET /v1/drives/<drive ID prepared the same way>.
  base::Result<History> DriveByID(const base::Context& ctx, std::string_view drive_id) const;
  // GET /v1/drives?model=…&serial=… (form-encoded, neither trimmed nor
  // upper-cased). Lookups accept only status 200; a body that does not
  // decode gives "cloud: unexpected response: %w".
  base::Result<History> DriveByModelSerial(const base::Context& ctx, std::string_view model,
                                           std::string_view serial) const;

 private:
  // One request: BaseURL + path, User-Agent, and Content-Type
  // "application/json" with a body; nothing else. The answer is read up to
  // kMaxAnswerBytes. Transport errors come back unchanged.
  base::Result<HTTPResponse> Do(const base::Context& ctx, std::string_view method, std::string_view path,
                                std::optional<std::string_view> body) const;
  // A GET whose 200 answer is decoded by decode.
  template <typename T, typename D>
  base::Result<T> get(const base::Context& ctx, const std::string& path, D decode) const;
};

// The client for base_url (every trailing "/" removed; the built-in address
// when nothing is left) with the real HTTP transport. No check of scheme or
// host is made.
Client New(std::string_view base_url, std::string_view user_agent);
// The same with another transport (tests).
Client New(std::string_view base_url, std::string_view user_agent, std::shared_ptr<HTTPClient> http);

// The lower-case hex SHA-256 of bytes (64 digits).
std::string SHA256Hex(std::string_view bytes);
// Go's url.PathEscape: one path segment, "/" escaped too.
std::string PathEscape(std::string_view s);
// Go's url.QueryEscape: a space as "+", every reserved character escaped.
std::string QueryEscape(std::string_view s);

}  // namespace platterly::cloud
