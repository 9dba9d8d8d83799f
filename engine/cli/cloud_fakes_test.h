// A cloud service on loopback for the command tests of upload, lookup, pdf
// and the upload offers: uploads are answered with the digest of what
// arrived (stored, duplicate, or the daily limit), lookups with the client
// fixtures, and a test can replace any answer.
#pragma once

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

#include "cli/fakes_test.h"
#include "cloud/client.h"
#include "httpserver/http_server.h"

namespace platterly::cli::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A saved report (the upload payload of the QEMU SATA drive) and a saved
// erasure certificate of a USB stick.
inline const std::string kSavedReportPath = PLATTERLY_TESTDATA "/cloud/sata-native.golden.json";
inline const std::string kSavedCertPath = PLATTERLY_TESTDATA "/certificate/usb-stick-sample.json";

inline platterly::testing::HttpResponse JSONAnswer(int status, std::string body) {
  platterly::testing::HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// The answer to a stored report with the given digest.
inline std::string StoredAnswer(std::string_view sha, std::string_view id = "RP-7KQ2M-X9D4A",
                                bool duplicate = false, std::string_view flags = "[]") {
  return fmt::format(R"({{"id":"{0}","url":"https://c.example/r/{0}","drive_id":"DR-3F8ZQ-1MNP7",)"
                     R"("drive_url":"https://c.example/d/DR-3F8ZQ-1MNP7","sha256":"{1}",)"
                     R"("created_at":"2026-03-07T14:05:00Z","duplicate":{2},"flags":{3},)"
                     R"("drive":{{"reports":2,"first_seen":"2023-01-02T10:00:00Z"}}}})",
                     id, sha, duplicate ? "true" : "false", flags);
}

inline std::string ErasureAnswer(std::string_view sha, bool duplicate = false) {
  return fmt::format(
      R"({{"id":"ER-4M2K9-QX7TB","url":"https://c.example/e/ER-4M2K9-QX7TB","drive_id":"",)"
      R"("drive_url":"","sha256":"{}","created_at":"2026-03-07T14:05:00Z","duplicate":{},)"
      R"("result":"clean"}})",
      sha, duplicate ? "true" : "false");
}

// The fake service. Upload answers are numbered from 1 in arrival order.
struct FakeCloud {
  // Report uploads: the answer to the n-th upload of the body.
  std::function<platterly::testing::HttpResponse(int n, const std::string& body)> report =
      [](int n, const std::string& body) {
        return JSONAnswer(201,
                          StoredAnswer(cloud::SHA256Hex(body), fmt::format("RP-0000{}-AAAAA", n)));
      };
  std::function<platterly::testing::HttpResponse(const std::string& body)> erasure =
      [](const std::string& body) {
        return JSONAnswer(201, ErasureAnswer(cloud::SHA256Hex(body)));
      };
  std::function<platterly::testing::HttpResponse(const platterly::testing::HttpRequest&)> lookup =
      [](const platterly::testing::HttpRequest& req) {
        const std::string dir = PLATTERLY_TESTDATA "/cloud/client/";
        if (req.path.starts_with("/v1/reports/"))
          return JSONAnswer(200, ReadFile(dir + "report.json"));
        return JSONAnswer(200, ReadFile(dir + "history.json"));
      };

  std::mutex mu;
  int uploads = 0;
  platterly::testing::HttpServer server{[this](const platterly::testing::HttpRequest& req) {
    std::lock_guard<std::mutex> lock(mu);
    if (req.method == "POST" && req.path == "/v1/reports") return report(++uploads, req.body);
    if (req.method == "POST" && req.path == "/v1/erasures") return erasure(req.body);
    return lookup(req);
  }};

  cloud::Client Client() { return cloud::New(server.URL(), "platterly/v0.6.1"); }
  std::vector<platterly::testing::HttpRequest> Requests() { return server.Requests(); }
};

// A Harness whose App talks to a FakeCloud.
struct CloudHarness : Harness {
  FakeCloud cloud;
  explicit CloudHarness(std::string input = "") : Harness(std::move(input)) {
    app.Cloud = cloud.Client();
  }
};

}  // namespace platterly::cli::testing
