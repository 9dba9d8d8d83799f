#include "cloud/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "httpserver/http_server.h"

namespace platterly::cloud {
namespace {

namespace ht = platterly::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr const char* kAgent = "platterly/v0.6.1";

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(PLATTERLY_TESTDATA) + "/cloud/client/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ht::HttpResponse Json(int status, std::string body) {
  ht::HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// A stored-report answer whose sha256 is the given text.
std::string UploadAnswer(std::string_view sha, std::string_view id = "RP-7KQ2M-X9D4A") {
  return fmt::format(
      R"({{"id":"{}","url":"https://c.example/r/{}","drive_id":"DR-3F8ZQ-1MNP7",)"
      R"("drive_url":"https://c.example/d/DR-3F8ZQ-1MNP7","sha256":"{}","created_at":"2024-05-17T09:41:07Z",)"
      R"("duplicate":true,"flags":["firmware_changed"],"drive":{{"reports":2,"first_seen":"2023-01-02T10:00:00Z"}}}})",
      id, id, sha);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> HeaderNames(const ht::HttpRequest& req) {
  std::vector<std::string> names;
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A service that answers every endpoint correctly: uploads with the digest of
// what it received, lookups with the fixtures.
ht::HttpResponse GoodService(const ht::HttpRequest& req) {
  if (req.method == "POST") return Json(201, UploadAnswer(SHA256Hex(req.body)));
  if (req.path.starts_with("/v1/reports/") || req.path.starts_with("/api/v1/reports/")) {
    return Json(200, Fixture("report.json"));
  }
  return Json(200, Fixture("history.json"));
}

TEST(CloudClient, NewTrimsTheBaseAddress) {
  struct Case {
    const char* env;
    std::string want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"https://cloud.example/api/", "https://cloud.example/api"},
      {"https://cloud.example", "https://cloud.example"},
      {"/", std::string(kBuiltInBaseURL)},
      {"//", std::string(kBuiltInBaseURL)},
      {"", std::string(kBuiltInBaseURL)},
  };
  for (const auto& c : cases) {
    Client client = New(c.env, kAgent);
    EXPECT_EQ(client.BaseURL, c.want) << c.env;
    EXPECT_EQ(client.UserAgent, kAgent);
    EXPECT_NE(client.HTTP, nullptr);
  }
  EXPECT_THAT(std::string(kBuiltInBaseURL), ::testing::EndsWith(".invalid"));

  // A client made without New fails its requests instead of crashing.
  Client bare;
  auto up = bare.Upload(base::Context(), "{}");
  ASSERT_FALSE(up.has_value());
  EXPECT_THAT(up.error().Message(), ::testing::HasSubstr("no HTTP transport"));
}

// Every endpoint: method, exact target (escaping), exactly the headers the
// client sets plus what HTTP needs, and the body byte for byte.
TEST(CloudClient, EndpointRequests) {
  ht::HttpServer server(GoodService);
  const std::string payload = R"({"schema":1,"disk":{"model":"X"}})";
  // Large enough that libcurl would add "Expect: 100-continue" on its own.
  const std::string big(2 << 20, 'p');
  const base::Context ctx;

  struct Case {
    const char* what;
    std::string base;  // appended to the server's address
    std::function<bool(const Client&)> call;
    std::string method;
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"report upload", "", [&](const Client& c) { return c.Upload(ctx, payload).has_value(); }, "POST",
       "/v1/reports", payload},
      {"report upload of 2 MiB", "", [&](const Client& c) { return c.Upload(ctx, big).has_value(); },
       "POST", "/v1/reports", big},
      {"certificate upload", "",
       [&](const Client& c) { return c.UploadErasure(ctx, payload).has_value(); }, "POST",
       "/v1/erasures", payload},
      {"report ID in lower case with blanks", "",
       [&](const Client& c) { return c.GetReport(ctx, " \trp-7kq2m-x9d4a \n").has_value(); }, "GET",
       "/v1/reports/RP-7KQ2M-X9D4A", ""},
      {"drive ID with a slash and a question mark", "",
       [&](const Client& c) { return c.DriveByID(ctx, "dr-ab/cd?e f").has_value(); }, "GET",
       "/v1/drives/DR-AB%2FCD%3FE%20F", ""},
      {"model and serial, form-encoded and not upper-cased", "",
       [&](const Client& c) {
         return c.DriveByModelSerial(ctx, "WDC WD10/EZEX+", " ab c&d=\xC3\xA9").has_value();
       },
       "GET", "/v1/drives?model=WDC+WD10%2FEZEX%2B&serial=+ab+c%26d%3D%C3%A9", ""},
      {"a base address with a path prefix", "/api//",
       [&](const Client& c) { return c.GetReport(ctx, "RP-1").has_value(); }, "GET", "/api/v1/reports/RP-1",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = server.RequestCount();
    Client client = New(server.URL() + c.base, kAgent);
    EXPECT_TRUE(c.call(client));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& req = requests.back();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.Header("User-Agent"), kAgent);
    if (c.method == "POST") {
      EXPECT_THAT(HeaderNames(req), ElementsAre("content-length", "content-type", "host", "user-agent"));
      EXPECT_EQ(req.Header("Content-Type"), "application/json");
      EXPECT_TRUE(req.body == c.body) << "body differs, " << req.body.size() << " bytes";
    } else {
      EXPECT_THAT(HeaderNames(req), ElementsAre("host", "user-agent"));
      EXPECT_EQ(req.body, "");
    }
  }
}

TEST(CloudClient, UploadAnswers) {
  ht::HttpServer server(GoodService);
  Client client = New(server.URL(), kAgent);
  const std::string body = R"({"schema":1})";
  const std::string sha = SHA256Hex(body);
  const std::string long_junk = "   " + std::string(300, 'x');

  struct Case {
    const char* what;
    int status;
    std::string answer;
    std::string want_error;  // empty: success
    bool want_limited = false;
    int want_api_status = 0;  // an APIError with this status
  };
  const Case cases[] = {
      {"201 with the digest of the bytes sent", 201, UploadAnswer(sha), ""},
      {"200 too", 200, UploadAnswer(sha), ""},
      {"the right digest in upper case", 201, UploadAnswer(Upper(sha)),
       fmt::format("cloud: checksum mismatch (sent {}, stored {})", sha, Upper(sha))},
      {"the digest of other bytes", 200, UploadAnswer(SHA256Hex("other")),
       fmt::format("cloud: checksum mismatch (sent {}, stored {})", sha, SHA256Hex("other"))},
      {"the right digest after a control character", 200, UploadAnswer("\\u0007" + sha),
       fmt::format("cloud: checksum mismatch (sent {}, stored {})", sha, sha)},
      {"no id", 201, R"({"sha256":"ab"})", R"(cloud: unexpected response: {"sha256":"ab"})"},
      {"an id of the wrong type", 201, R"({"id":5})", R"(cloud: unexpected response: {"id":5})"},
      {"not JSON: the first 200 bytes, trimmed", 200, long_junk,
       "cloud: unexpected response: " + std::string(197, 'x')},
      {"daily limit with the latest report", 429, R"({"error":"limit","latest":)" + UploadAnswer("beef") + "}",
       "", true},
      {"daily limit with an error text only", 429, R"({"error":"daily limit reached"})",
       "cloud: daily limit reached (HTTP 429)", false, 429},
      {"daily limit with an empty body", 429, "", "cloud: HTTP 429", false, 429},
      {"daily limit whose latest has no id", 429, R"({"error":"x","latest":{"id":""}})",
       "cloud: x (HTTP 429)", false, 429},
      {"a server error with control characters", 500, R"({"error":"disk \u001b[2Jfull\r\n"})",
       "cloud: disk [2Jfull (HTTP 500)", false, 500},
      {"an error that is not a text", 403, R"({"error":5})", "cloud: HTTP 403", false, 403},
      {"an HTML error page", 502, "<html>Bad Gateway</html>", "cloud: HTTP 502", false, 502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.SetHandler([&](const ht::HttpRequest&) { return Json(c.status, c.answer); });
    auto got = client.Upload(base::Context(), body);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->ID, "RP-7KQ2M-X9D4A");
      EXPECT_EQ(got->Limited, c.want_limited);
      EXPECT_TRUE(got->Duplicate);
      EXPECT_EQ(got->Drive.Reports, 2);
      EXPECT_EQ(got->Drive.FirstSeen, "2023-01-02T10:00:00Z");
      EXPECT_THAT(got->Flags, ElementsAre("firmware_changed"));
      EXPECT_EQ(got->DriveURL, "https://c.example/d/DR-3F8ZQ-1MNP7");
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.want_error);
    auto api = AsAPIError(got.error());
    EXPECT_EQ(api.has_value(), c.want_api_status != 0);
    if (api) {
      EXPECT_EQ(api->Status, c.want_api_status);
    }
  }
}

TEST(CloudClient, ErasureUploadAnswers) {
  ht::HttpServer server(GoodService);
  Client client = New(server.URL(), kAgent);
  const std::string body = R"({"kind":"erasure"})";
  const std::string sha = SHA256Hex(body);
  const std::string stored = fmt::format(
      R"({{"id":"RP-CERT1-00001","url":"u","drive_id":"","drive_url":"","sha256":"{}",)"
      R"("created_at":"t","duplicate":false,"result":"passed"}})",
      sha);

  server.SetHandler([&](const ht::HttpRequest&) { return Json(201, stored); });
  auto ok = client.UploadErasure(base::Context(), body);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->ID, "RP-CERT1-00001");
  EXPECT_EQ(ok->Result, "passed");
  EXPECT_FALSE(ok->Duplicate);

  // No daily-limit rule for certificates: a 429 with a "latest" is an error.
  server.SetHandler([&](const ht::HttpRequest&) {
    return Json(429, R"({"latest":)" + UploadAnswer(sha) + "}");
  });
  auto limited = client.UploadErasure(base::Context(), body);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().Message(), "cloud: HTTP 429");

  server.SetHandler([&](const ht::HttpRequest&) { return Json(200, UploadAnswer(SHA256Hex("x"))); });
  auto mismatch = client.UploadErasure(base::Context(), body);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_THAT(mismatch.error().Message(), StartsWith("cloud: checksum mismatch (sent " + sha));

  server.SetHandler([&](const ht::HttpRequest&) { return Json(200, "[]"); });
  auto junk = client.UploadErasure(base::Context(), body);
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().Message(), "cloud: unexpected response: []");
}

TEST(CloudClient, LookupAnswers) {
  ht::HttpServer server(GoodService);
  Client client = New(server.URL(), kAgent);
  struct Case {
    const char* what;
    int status;
    std::string answer;
    std::string want_error;
    bool want_not_found = false;
  };
  const Case cases[] = {
      {"201 is not a lookup answer", 201, Fixture("history.json"), "cloud: HTTP 201"},
      {"404 with the service's text", 404, R"({"error":"drive not found"})",
       "cloud: drive not found (HTTP 404)", true},
      {"404 without a text", 404, "", "cloud: HTTP 404", true},
      {"an HTML page with 200", 200, "<html>", "cloud: unexpected response: invalid character '<' at offset 0"},
      {"a wrong type", 200, R"({"count":"3"})",
       "cloud: unexpected response: json: cannot unmarshal string into field History.count of type int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.SetHandler([&](const ht::HttpRequest&) { return Json(c.status, c.answer); });
    auto by_id = client.DriveByID(base::Context(), "DR-3F8ZQ-1MNP7");
    ASSERT_FALSE(by_id.has_value());
    EXPECT_EQ(by_id.error().Message(), c.want_error);
    EXPECT_EQ(IsNotFound(by_id.error()), c.want_not_found);
    auto by_model = client.DriveByModelSerial(base::Context(), "m", "s");
    ASSERT_FALSE(by_model.has_value());
    EXPECT_EQ(by_model.error().Message(), c.want_error);
    if (c.status != 200) {  // a Report has no count: only the status rows apply
      auto report = client.GetReport(base::Context(), "RP-1");
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().Message(), c.want_error);
      EXPECT_EQ(IsNotFound(report.error()), c.want_not_found);
    }
  }
}

TEST(CloudClient, DecodesStoredReportAndHistory) {
  ht::HttpServer server(GoodService);
  Client client = New(server.URL(), kAgent);

  auto report = client.GetReport(base::Context(), "RP-7KQ2M-X9D4A");
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  EXPECT_EQ(report->ID, "RP-7KQ2M-X9D4A");
  EXPECT_EQ(report->DriveID, "DR-3F8ZQ-1MNP7");
  EXPECT_EQ(report->CreatedAt, "2024-05-17T09:41:07.123456Z");
  EXPECT_EQ(report->Drive.Model, "WDC WD10EZEX-08WN4A0");
  EXPECT_EQ(report->Drive.Firmware, "01.01A01");
  EXPECT_EQ(report->Drive.CapacityBytes, 1000204886016);
  EXPECT_EQ(report->Drive.Transport, "SATA (internal)");
  EXPECT_EQ(report->Summary.Health, "CAUTION");
  EXPECT_EQ(report->Summary.PowerOnHours, 41234);
  EXPECT_EQ(report->Summary.Reallocated, 0);  // known zero stays known
  EXPECT_EQ(report->Summary.Pending, 8);
  EXPECT_FALSE(report->Summary.TemperatureC.has_value());   // null
  EXPECT_FALSE(report->Summary.Uncorrectable.has_value());  // missing
  EXPECT_THAT(report->Flags, ElementsAre("power_on_hours_decreased", "new_code_from_the_future"));
  EXPECT_EQ(report->Source, "smartctl");
  EXPECT_EQ(report->Links.Raw, "https://cloud.example/r/RP-7KQ2M-X9D4A/raw");
  EXPECT_EQ(report->Links.History, "https://cloud.example/v1/drives/DR-3F8ZQ-1MNP7");

  auto history = client.DriveByID(base::Context(), "DR-3F8ZQ-1MNP7");
  ASSERT_TRUE(history.has_value()) << history.error().Message();
  EXPECT_EQ(history->Count, 3);
  EXPECT_EQ(history->Serial, "WD-WCC6Y0XXXXXX");
  ASSERT_EQ(history->Reports.size(), 3u);
  EXPECT_EQ(history->Reports[0].PowerOnHours, 30000);
  EXPECT_FALSE(history->Reports[0].ReadTest.has_value());
  EXPECT_FALSE(history->Reports[1].PowerOnHours.has_value());
  EXPECT_EQ(history->Reports[1].ReadTest, "GOOD");
  EXPECT_FALSE(history->Reports[2].ReadTest.has_value());
  EXPECT_THAT(history->Reports[2].Flags, ElementsAre("power_on_hours_decreased"));
}

// Nothing the service sends reaches a terminal with its control characters:
// not the records, not the error texts.
TEST(CloudClient, ServerTextLosesControlCharacters) {
  const std::string esc = "\\u001b]0;owned\\u0007\\u009b2J";
  ht::HttpServer server([&](const ht::HttpRequest& req) {
    if (req.path.starts_with("/v1/reports/")) {
      return Json(200, R"({"id":"RP-1)" + esc + R"(","drive":{"model":"M)" + esc + R"("},"flags":["f)" +
                           esc + R"("],"links":{"page":"p)" + esc + R"("}})");
    }
    if (req.method == "POST") {
      return Json(201, fmt::format(R"({{"id":"RP-2{}","sha256":"{}","drive":{{"first_seen":"t{}"}}}})", esc,
                                   SHA256Hex(req.body), esc));
    }
    return Json(200, R"({"model":"M)" + esc + R"(","reports":[{"id":"R)" + esc + R"(","read_test":"G)" + esc +
                         R"("}]})");
  });
  Client client = New(server.URL(), kAgent);
  const std::string clean = "]0;owned2J";

  auto report = client.GetReport(base::Context(), "RP-1");
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  EXPECT_EQ(report->ID, "RP-1" + clean);
  EXPECT_EQ(report->Drive.Model, "M" + clean);
  EXPECT_THAT(report->Flags, ElementsAre("f" + clean));
  EXPECT_EQ(report->Links.Page, "p" + clean);

  auto history = client.DriveByID(base::Context(), "DR-1");
  ASSERT_TRUE(history.has_value()) << history.error().Message();
  EXPECT_EQ(history->Model, "M" + clean);
  ASSERT_EQ(history->Reports.size(), 1u);
  EXPECT_EQ(history->Reports[0].ID, "R" + clean);
  EXPECT_EQ(history->Reports[0].ReadTest, "G" + clean);

  auto upload = client.Upload(base::Context(), "{}");
  ASSERT_TRUE(upload.has_value()) << upload.error().Message();
  EXPECT_EQ(upload->ID, "RP-2" + clean);
  EXPECT_EQ(upload->Drive.FirstSeen, "t" + clean);

  server.SetHandler([](const ht::HttpRequest&) { return Json(200, "\x1b[31m not json\x07"); });
  auto junk = client.Upload(base::Context(), "{}");
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().Message(), "cloud: unexpected response: [31m not json");
}

TEST(CloudClient, AnswersAreReadUpToOneMiB) {
  constexpr std::size_t kMiB = 1 << 20;
  // A history whose closing brace is the byte number `size`.
  auto history_of_size = [](std::size_t size) {
    std::string head = R"({"model":")";
    std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'm') + tail;
  };
  ht::HttpServer server(GoodService);
  Client client = New(server.URL(), kAgent);

  server.SetHandler([&](const ht::HttpRequest&) { return Json(200, history_of_size(kMiB)); });
  auto exact = client.DriveByID(base::Context(), "DR-1");
  ASSERT_TRUE(exact.has_value()) << exact.error().Message();
  EXPECT_EQ(exact->Model.size(), kMiB - 12);

  server.SetHandler([&](const ht::HttpRequest&) { return Json(200, history_of_size(kMiB + 1)); });
  auto over = client.DriveByID(base::Context(), "DR-1");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "cloud: unexpected response: unexpected end of JSON input");

  // An endless answer (no length, streamed): the client stops reading at the
  // limit instead of taking all of it.
  std::atomic<int> pieces{0};
  server.SetHandler([&](const ht::HttpRequest&) {
    ht::HttpResponse r;
    r.status = 200;
    r.body_source = [&]() -> std::string {
      int n = pieces++;
      if (n == 0) return R"({"model":")";
      if (n > 1024) return "";  // 64 MiB: bounded in any case
      return std::string(64 << 10, 'm');
    };
    return r;
  });
  auto endless = client.DriveByModelSerial(base::Context(), "m", "s");
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().Message(), "cloud: unexpected response: unexpected end of JSON input");
  server.Stop();
  EXPECT_LT(pieces.load(), 1024);
}

TEST(CloudClient, Redirects) {
  const std::string body = R"({"schema":1})";
  const std::string sha = SHA256Hex(body);
  ht::HttpServer server([&](const ht::HttpRequest& req) {
    if (req.path == "/v1/reports/RP-1") return ht::HttpResponse::Redirect("/moved/report", 302);
    if (req.path == "/moved/report") return Json(200, Fixture("report.json"));
    if (req.path == "/v1/reports" && req.query.empty()) return ht::HttpResponse::Redirect("/again?x", 307);
    if (req.path == "/again" && req.method == "POST") return Json(201, UploadAnswer(SHA256Hex(req.body)));
    if (req.path == "/v1/erasures") return ht::HttpResponse::Redirect("/seeother", 303);
    if (req.path == "/seeother") return Json(200, UploadAnswer(sha));
    if (req.path.starts_with("/loop")) return ht::HttpResponse::Redirect("/loop" + req.target, 302);
    if (req.path == "/v1/drives/DR-FTP") return ht::HttpResponse::Redirect("ftp://127.0.0.1/x", 302);
    return Json(404, "");
  });
  Client client = New(server.URL(), kAgent);
  const base::Context ctx;

  auto report = client.GetReport(ctx, "RP-1");
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  EXPECT_EQ(report->ID, "RP-7KQ2M-X9D4A");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Header("User-Agent"), kAgent);

  // 307 repeats the POST with its body; the digest is still checked.
  auto upload = client.Upload(ctx, body);
  ASSERT_TRUE(upload.has_value()) << upload.error().Message();
  reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].body, body);

  // 303 turns it into a GET without a body.
  auto erasure = client.UploadErasure(ctx, body);
  ASSERT_TRUE(erasure.has_value()) << erasure.error().Message();
  reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[5].method, "GET");
  EXPECT_EQ(reqs[5].body, "");

  Client looping = New(server.URL() + "/loop", kAgent);
  auto loop = looping.DriveByID(ctx, "DR-1");
  ASSERT_FALSE(loop.has_value());
  EXPECT_THAT(loop.error().Message(), ::testing::EndsWith(": stopped after 10 redirects"));
  EXPECT_EQ(server.RequestCount(), 6u + 11u);

  auto ftp = client.DriveByID(ctx, "DR-FTP");
  ASSERT_FALSE(ftp.has_value());
  EXPECT_THAT(ftp.error().Message(), StartsWith("Get \"" + server.URL() + "/v1/drives/DR-FTP\": "));
  EXPECT_FALSE(AsAPIError(ftp.error()).has_value());
}

// A report goes to the service it was meant for or nowhere: an https
// service that redirects an upload to plain http, or to another host, gets
// an error, and the other end never sees the report. Lookups still follow.
TEST(CloudClient, UploadsDoNotFollowRedirectsAwayFromTheService) {
  ht::HttpServer plain([](const ht::HttpRequest& req) {
    if (req.method == "POST") return Json(201, UploadAnswer(SHA256Hex(req.body)));
    return Json(200, Fixture("report.json"));
  });
  std::string redirect_to;
  ht::HttpServer service(
      [&](const ht::HttpRequest& req) {
        if (req.path == "/same/v1/reports") return Json(201, UploadAnswer(SHA256Hex(req.body)));
        return ht::HttpResponse::Redirect(redirect_to + req.path, req.method == "POST" ? 307 : 302);
      },
      ht::Scheme::kHTTPS);
  auto transport = http::NewClient(http::Options{.timeout = 10s, .ca_file = ht::HttpServer::CAFile()});
  Client client = New(service.URL(), kAgent, transport);
  const base::Context ctx;
  const std::string body = R"({"schema":1})";

  struct Case {
    const char* what;
    std::string target;                 // where the service points
    std::function<std::string()> call;  // the error's text, "stored" on success
    std::string refused;                // the refused origin
  };
  auto upload = [&] {
    auto r = client.Upload(ctx, body);
    return r ? std::string("stored") : r.error().Message();
  };
  auto erasure = [&] {
    auto r = client.UploadErasure(ctx, body);
    return r ? std::string("stored") : r.error().Message();
  };
  const Case cases[] = {
      {"report to plain http", plain.URL() + "/v1/reports", upload, plain.URL()},
      {"certificate to plain http", plain.URL() + "/v1/erasures", erasure, plain.URL()},
      {"report to another host name over https", service.LocalhostURL() + "/v1/reports", upload,
       service.LocalhostURL()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    redirect_to = c.target.substr(0, c.target.rfind("/v1/"));
    const std::string got = c.call();
    EXPECT_EQ(got, fmt::format("Post \"{}\": refusing redirect to {}", c.target, c.refused));
  }
  EXPECT_EQ(plain.RequestCount(), 0u) << "the report reached plain http";
  EXPECT_EQ(service.RequestCount(), 3u) << "the other host name was asked";

  // Within the service a redirect is followed, the body sent again.
  redirect_to = service.URL() + "/same";
  auto same = client.Upload(ctx, body);
  ASSERT_TRUE(same.has_value()) << same.error().Message();
  EXPECT_EQ(service.Requests().back().body, body);

  // A lookup sends nothing of the user's and still follows a standard
  // redirect.
  redirect_to = plain.URL();
  auto report = client.GetReport(ctx, "RP-7KQ2M-X9D4A");
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  EXPECT_EQ(plain.RequestCount(), 1u);
}

// Credentials written into PLATTERLY_CLOUD_URL never appear in an error.
TEST(CloudClient, ErrorsDoNotShowCredentialsOfTheAddress) {
  std::string closed;
  {
    ht::HttpServer gone([](const ht::HttpRequest&) { return Json(200, "{}"); });
    closed = fmt::format("http://alice:s3cret@127.0.0.1:{}", gone.Port());
  }
  ht::HttpServer loops([](const ht::HttpRequest& req) {
    return ht::HttpResponse::Redirect("http://bob:hunter2@localhost:1" + req.path, 307);
  });
  const std::string looping = fmt::format("http://alice:s3cret@127.0.0.1:{}", loops.Port());
  auto refused = New(closed, kAgent).Upload(base::Context(), "{}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(),
              StartsWith(fmt::format("Post \"http://***@127.0.0.1:{}/v1/reports\": ", closed.substr(closed.rfind(':') + 1))));
  auto redirected = New(looping, kAgent).Upload(base::Context(), "{}");
  ASSERT_FALSE(redirected.has_value());
  EXPECT_EQ(redirected.error().Message(),
            "Post \"http://***@localhost:1/v1/reports\": refusing redirect to http://localhost:1");
  EXPECT_EQ(loops.Requests().at(0).Header("Authorization"), "Basic YWxpY2U6czNjcmV0")
      << "the credentials are still used";
  for (const auto& err : {refused.error(), redirected.error()}) {
    EXPECT_THAT(err.Message(), ::testing::Not(HasSubstr("s3cret")));
    EXPECT_THAT(err.Message(), ::testing::Not(HasSubstr("hunter2")));
    EXPECT_THAT(err.Message(), ::testing::Not(HasSubstr("alice")));
  }
}

TEST(CloudClient, TimeLimitAndCancellation) {
  ht::HttpServer server([](const ht::HttpRequest& req) {
    ht::HttpResponse r = Json(200, Fixture("history.json"));
    if (req.path.ends_with("SLOW-HEAD")) r.delay = 20s;
    if (req.path.ends_with("SLOW-BODY")) r.body_delay = 20s;
    if (req.method == "POST") r.delay = 20s;
    return r;
  });
  // The real client has 30 s; the same transport with a short limit.
  Client client = New(server.URL(), kAgent, http::NewClient(http::Options{.timeout = 300ms, .ca_file = {}}));
  const std::string url = server.URL() + "/v1/drives/";

  struct Case {
    const char* what;
    const char* id;
    std::string want;
  };
  const Case cases[] = {
      {"no answer in time", "DR-SLOW-HEAD",
       "Get \"" + url + "DR-SLOW-HEAD\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)"},
      {"a body that does not come in time", "DR-SLOW-BODY",
       "Get \"" + url +
           "DR-SLOW-BODY\": context deadline exceeded (Client.Timeout or context cancellation while reading body)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    auto got = client.DriveByID(base::Context(), c.id);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }

  // The caller's cancellation ends a request in flight at once.
  Client patient = New(server.URL(), kAgent);
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto canceled = patient.Upload(base::Context(stop.get_token()), "{}");
  ASSERT_FALSE(canceled.has_value());
  EXPECT_EQ(canceled.error().Message(), "Post \"" + server.URL() + "/v1/reports\": context canceled");
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  server.SetHandler([](const ht::HttpRequest&) {
    ht::HttpResponse r = Json(200, "{}");
    r.delay = 20s;
    return r;
  });
  auto deadline = patient.DriveByID(base::Context().WithTimeout(200ms), "DR-1");
  ASSERT_FALSE(deadline.has_value());
  EXPECT_TRUE(base::Is(deadline.error(), base::ErrDeadlineExceeded));

  // Already cancelled: nothing is sent.
  std::size_t before = server.RequestCount();
  auto early = patient.GetReport(base::Context(stop.get_token()), "RP-1");
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(base::Is(early.error(), base::ErrCanceled));
  server.Stop();
  EXPECT_EQ(server.RequestCount(), before);
}

TEST(CloudClient, TransportFailuresComeBackUnchanged) {
  std::string closed_url;
  {
    ht::HttpServer gone([](const ht::HttpRequest&) { return Json(200, "{}"); });
    closed_url = gone.URL();
  }
  auto refused = New(closed_url, kAgent).GetReport(base::Context(), "RP-1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), StartsWith("Get \"" + closed_url + "/v1/reports/RP-1\": "));
  EXPECT_TRUE(base::Is(refused.error(), std::errc::connection_refused));

  // An answer that announces more than it sends: the read error, not a
  // decoding error.
  ht::HttpServer server([](const ht::HttpRequest&) {
    ht::HttpResponse r = Json(201, R"({"id":"RP-1")");
    r.content_length = 500;
    return r;
  });
  auto cut = New(server.URL(), kAgent).Upload(base::Context(), "{}");
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error().Message(), StartsWith("Post \"" + server.URL() + "/v1/reports\": "));
  EXPECT_THAT(cut.error().Message(), ::testing::Not(HasSubstr("cloud:")));
}

TEST(CloudClient, ErrorsAndFlagTexts) {
  APIError with{404, "report not found"};
  APIError without{503, ""};
  EXPECT_EQ(with.Text(), "cloud: report not found (HTTP 404)");
  EXPECT_EQ(without.Text(), "cloud: HTTP 503");

  // Found by type through wrapping, never mistaken for a system error.
  base::Error wrapped = base::Errorf("lookup: {}", with.ToError());
  auto found = AsAPIError(wrapped);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Status, 404);
  EXPECT_EQ(found->Message, "report not found");
  EXPECT_TRUE(IsNotFound(wrapped));
  EXPECT_FALSE(IsNotFound(without.ToError()));
  EXPECT_FALSE(IsNotFound(base::Error("cloud: HTTP 404")));
  EXPECT_FALSE(base::Is(APIError{2, "x"}.ToError(), std::errc::no_such_file_or_directory));

  EXPECT_EQ(FlagText("smart_hours_mismatch"),
            "SMART power-on hours are far lower than the drive's own logs show – the SMART data was "
            "probably reset");
  EXPECT_EQ(FlagText("capacity_changed"), "capacity differs from an earlier report");
  EXPECT_EQ(FlagText("something_new"), "something_new");
  EXPECT_EQ(SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace platterly::cloud
