#include "cloud/client.h"

#include <openssl/evp.h>

#include <array>
#include <utility>

#include "base/text.h"

#ifndef PLATTERLY_CLOUD_DEFAULT_URL
#define PLATTERLY_CLOUD_DEFAULT_URL "https://cloud.platterly.invalid"
#endif

namespace platterly::cloud {

const std::string_view kBuiltInBaseURL = PLATTERLY_CLOUD_DEFAULT_URL;

namespace {

// The error category that marks an APIError inside a base::Error: the value
// is the HTTP status, the first cause holds the service's message. It is
// equivalent to no generic condition, so Is(err, std::errc::…) never matches.
class APICategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "cloud"; }
  std::string message(int status) const override { return fmt::format("HTTP {}", status); }
};

const APICategory& Category() {
  static const APICategory category;
  return category;
}

std::optional<APIError> FindAPIError(const base::Error& err) {
  if (err.Code().category() == Category()) {
    APIError api{err.Code().value(), {}};
    if (!err.Causes().empty()) api.Message = err.Causes().front().Message();
    return api;
  }
  for (const auto& cause : err.Causes()) {
    if (auto api = FindAPIError(cause)) return api;
  }
  return std::nullopt;
}

// An APIError from an answer: its `error` text, or none. The service may
// quote an address with credentials (the one it was asked at): they are
// not shown.
APIError apiError(const HTTPResponse& resp) {
  return APIError{resp.status, http::RedactURLs(base::StripControl(DecodeErrorText(resp.body)))};
}

// "cloud: unexpected response: " with the start of the answer, for people,
// without credentials in any address it holds.
base::Error Unexpected(std::string_view body) {
  std::string_view head = body.substr(0, 200);
  return base::Error(fmt::format("cloud: unexpected response: {}",
                                 http::RedactURLs(base::StripControl(base::TrimSpace(head)))));
}

// A report or drive ID as one path segment: blanks around it removed,
// upper-cased (IDs are ASCII), escaped.
std::string IDSegment(std::string_view id) {
  std::string s(base::TrimSpace(id));
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return PathEscape(s);
}

enum class Escape { kPathSegment, kQueryComponent };

// Go's net/url shouldEscape for these two modes (RFC 3986 sections 2 and 3).
bool ShouldEscape(unsigned char c, Escape mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      // A path segment may hold ":@&=+$"; "/", ";", "," and "?" would give it
      // another meaning. A query component reserves them all.
      if (mode == Escape::kPathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
    default:
      return true;
  }
}

std::string EscapeText(std::string_view s, Escape mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Escape::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kFlagTexts{{
    {"power_on_hours_decreased",
     "power-on hours are lower than in an earlier report – SMART data may have been reset"},
    {"power_cycles_decreased",
     "power cycles are lower than in an earlier report – SMART data may have been reset"},
    {"reallocated_sectors_decreased",
     "reallocated sectors are lower than in an earlier report – SMART data may have been reset"},
    {"capacity_changed", "capacity differs from an earlier report"},
    {"firmware_changed", "firmware differs from an earlier report"},
    {"smart_hours_mismatch",
     "SMART power-on hours are far lower than the drive's own logs show – the SMART data was "
     "probably reset"},
}};

}  // namespace

std::string APIError::Text() const {
  if (Message.empty()) return fmt::format("cloud: HTTP {}", Status);
  return fmt::format("cloud: {} (HTTP {})", Message, Status);
}

base::Error APIError::ToError() const {
  return base::Error::WithCode(Text(), std::error_code(Status, Category()), {base::Error(Message)});
}

std::optional<APIError> AsAPIError(const base::Error& err) { return FindAPIError(err); }

bool IsNotFound(const base::Error& err) {
  auto api = AsAPIError(err);
  return api && api->Status == 404;
}

std::string FlagText(std::string_view code) {
  for (const auto& [c, text] : kFlagTexts) {
    if (c == code) return std::string(text);
  }
  return std::string(code);
}

std::string SHA256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string PathEscape(std::string_view s) { return EscapeText(s, Escape::kPathSegment); }
std::string QueryEscape(std::string_view s) { return EscapeText(s, Escape::kQueryComponent); }

Client New(std::string_view base_url, std::string_view user_agent) {
  return New(base_url, user_agent, http::NewClient(http::Options{.timeout = kTimeLimit, .ca_file = {}}));
}

Client New(std::string_view base_url, std::string_view user_agent, std::shared_ptr<HTTPClient> http) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  if (base_url.empty()) base_url = kBuiltInBaseURL;
  Client c;
  c.BaseURL = std::string(base_url);
  c.UserAgent = std::string(user_agent);
  c.HTTP = std::move(http);
  return c;
}

base::Result<HTTPResponse> Client::Do(const base::Context& ctx, std::string_view method,
                                      std::string_view path, std::optional<std::string_view> body) const {
  HTTPRequest req;
  req.method = std::string(method);
  req.url = BaseURL + std::string(path);
  req.headers.emplace_back("User-Agent", UserAgent);
  if (body) req.headers.emplace_back("Content-Type", "application/json");
  req.body = body;
  req.max_body_bytes = kMaxAnswerBytes;
  // A report or certificate goes to the service it was meant for or
  // nowhere: a redirect may not hand it to plain http or another host.
  req.redirects = body ? http::RedirectPolicy(http::SameOriginRedirects)
                       : http::RedirectPolicy(http::StandardRedirects);
  // A client made without New has no transport: a request fails, it never
  // reaches through an empty pointer.
  if (!HTTP)
    return base::Fail(base::Errorf("{} {}: cloud: no HTTP transport", method,
                                   base::Quote(http::RedactURL(req.url))));
  return HTTP->Do(ctx, req);
}

template <typename T, typename D>
base::Result<T> Client::get(const base::Context& ctx, const std::string& path, D decode) const {
  auto resp = Do(ctx, "GET", path, std::nullopt);
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) return base::Fail(apiError(*resp).ToError());
  base::Result<T> rec = decode(resp->body);
  if (!rec) return base::Fail(base::Errorf("cloud: unexpected response: {}", rec.error()));
  Sanitize(*rec);
  return rec;
}

base::Result<UploadResult> Client::Upload(const base::Context& ctx, std::string_view body) const {
  auto resp = Do(ctx, "POST", "/v1/reports", body);
  if (!resp) return base::Fail(resp.error());
  if (resp->status == 200 || resp->status == 201) {
    auto rec = DecodeUploadResult(resp->body);
    if (!rec || rec->ID.empty()) return base::Fail(Unexpected(resp->body));
    // Byte for byte against the raw answer: an upper-case digest, or one with
    // control characters that stripping would remove, is still a mismatch.
    std::string sent = SHA256Hex(body);
    if (rec->SHA256 != sent) {
      return base::Fail(base::Error(fmt::format("cloud: checksum mismatch (sent {}, stored {})", sent,
                                                base::StripControl(rec->SHA256))));
    }
    rec->Limited = false;
    Sanitize(*rec);
    return rec;
  }
  if (resp->status == 429) {
    // The daily limit: the answer describes an earlier report, so there is
    // no digest of these bytes to compare.
    auto latest = DecodeLimited(resp->body);
    if (latest && *latest && !(*latest)->ID.empty()) {
      UploadResult rec = std::move(**latest);
      rec.Limited = true;
      Sanitize(rec);
      return rec;
    }
  }
  return base::Fail(apiError(*resp).ToError());
}

base::Result<ErasureResult> Client::UploadErasure(const base::Context& ctx, std::string_view body) const {
  auto resp = Do(ctx, "POST", "/v1/erasures", body);
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200 && resp->status != 201) return base::Fail(apiError(*resp).ToError());
  auto rec = DecodeErasureResult(resp->body);
  if (!rec || rec->ID.empty()) return base::Fail(Unexpected(resp->body));
  std::string sent = SHA256Hex(body);
  if (rec->SHA256 != sent) {
    return base::Fail(base::Error(fmt::format("cloud: checksum mismatch (sent {}, stored {})", sent,
                                              base::StripControl(rec->SHA256))));
  }
  Sanitize(*rec);
  return rec;
}

base::Result<Report> Client::GetReport(const base::Context& ctx, std::string_view id) const {
  return get<Report>(ctx, "/v1/reports/" + IDSegment(id), DecodeReport);
}

base::Result<History> Client::DriveByID(const base::Context& ctx, std::string_view drive_id) const {
  return get<History>(ctx, "/v1/drives/" + IDSegment(drive_id), DecodeHistory);
}

base::Result<History> Client::DriveByModelSerial(const base::Context& ctx, std::string_view model,
                                                 std::string_view serial) const {
  return get<History>(ctx, "/v1/drives?model=" + QueryEscape(model) + "&serial=" + QueryEscape(serial),
                      DecodeHistory);
}

}  // namespace platterly::cloud
