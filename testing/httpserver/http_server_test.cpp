/*
 * Drives the loopback server with libcurl as a real client and compares both ends: what the client
 * received and what the server recorded. Fetch performs one blocking transfer and returns its
 * result without asserting, so tests can expect failures as well as successes. The cases cover
 * request parsing, body codings, deliberate misbehaviour, TLS trust and a stop during a pending
 * answer. Each test starts its own server, so recorded requests are counted from zero.
 */
#include "httpserver/http_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace platterly::testing {
namespace {

using namespace std::chrono_literals;

// status stays 0 when no HTTP answer arrived, for example after a failed TLS handshake.
struct Got {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// libcurl may deliver a body in several calls, hence the append. Returning anything but the full
// byte count would make it abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

// One request with libcurl: headers as given; a body makes it a POST; ca_file
// set: TLS trusts only it.
Got Fetch(const std::string& url, std::vector<std::string> headers = {},
          const std::string* body = nullptr, bool chunked = false, const std::string& ca_file = "") {
  Got got;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // With this header libcurl sends the same POST data in chunks instead of announcing its length.
  if (chunked) list = curl_slist_append(list, "Transfer-Encoding: chunked");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &got.body);
  // Bounds a hung transfer, and must stay above the longest delay a test waits out, which is 2
  // seconds.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  // Keeps libcurl from using signals for timeouts, since Fetch also runs on a second thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  if (body) {
    // libcurl keeps only the pointer, so the body must live until the transfer is done. The
    // explicit size below lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  got.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &got.status);
  // Freed only after the transfer, because the handle refers to the list rather than copying it.
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return got;
}

TEST(HttpServerTest, RecordsRequestsAndServesPaths) {
  HttpServer server(ServePaths({{"/a.txt", HttpResponse::Text(200, "alpha")}}));
  // "Accept:" without a value tells libcurl to leave out the header it would send by default.
  auto ok = Fetch(server.URL() + "/a.txt?x=1", {"User-Agent: probe/1", "Accept:"});
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "alpha");
  auto missing = Fetch(server.URL() + "/b.txt");
  EXPECT_EQ(missing.status, 404);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/a.txt?x=1");
  EXPECT_EQ(reqs[0].path, "/a.txt");
  EXPECT_EQ(reqs[0].query, "x=1");
  EXPECT_EQ(reqs[0].Header("user-agent"), "probe/1");
  EXPECT_FALSE(reqs[0].HasHeader("Accept"));  // removed by the client: not invented here
  // libcurl sends Host first, so this checks that the order is kept.
  EXPECT_EQ(reqs[0].headers.front().first, "Host");
}

TEST(HttpServerTest, ReadsRequestBodies) {
  // Echoes the body, so a decoding mistake would show in the answer as well as in the record.
  HttpServer server([](const HttpRequest& r) { return HttpResponse::Text(201, r.body); });
  const std::string small = "{\"k\":1}";
  // At 3145728 bytes it also needs at least 48 of the server's 65536-byte reads.
  const std::string big(3 << 20, 'z');  // large enough for curl to send Expect: 100-continue
  struct Case {
    const char* what;
    const std::string* body;
    bool chunked;
  } cases[] = {{"content length", &small, false},
               {"chunked coding", &small, true},
               {"expect 100-continue", &big, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = Fetch(server.URL() + "/up", {}, c.body, c.chunked);
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.status, 201);
    EXPECT_EQ(got.body.size(), c.body->size());
    // The server records a request before answering it, so the last entry is already this one when
    // Fetch returns.
    EXPECT_EQ(server.Requests().back().body, *c.body);
  }
  EXPECT_EQ(server.Requests()[2].Header("Expect"), "100-continue");
}

TEST(HttpServerTest, Misbehaviours) {
  HttpResponse truncated = HttpResponse::Text(200, "only this");
  // The text has 9 bytes, so the connection closes 91 bytes short of the promise and libcurl
  // reports a partial file.
  truncated.content_length = 100;
  HttpResponse slow = HttpResponse::Text(200, "late");
  slow.delay = 2000ms;
  // Declared before the server so that it outlives the threads that use it. The copies of the
  // answer share this counter, so only the first request to /stream gets a body.
  int pieces = 0;
  HttpResponse streamed;
  streamed.content_length = 3 * 4096;
  streamed.body_source = [&pieces] {
    // Calls one to three return 4096 bytes each, matching the announced 12288; the fourth returns
    // the empty text that ends the body.
    return pieces++ < 3 ? std::string(4096, 's') : std::string();
  };
  HttpServer server(ServePaths({{"/truncated", truncated}, {"/slow", slow}, {"/stream", streamed}}));

  auto t = Fetch(server.URL() + "/truncated");
  EXPECT_EQ(t.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(t.body, "only this");

  auto s = Fetch(server.URL() + "/stream");
  EXPECT_EQ(s.code, CURLE_OK);
  EXPECT_EQ(s.body, std::string(3 * 4096, 's'));

  // Through localhost as well (a second host name for the same server).
  auto start = std::chrono::steady_clock::now();
  auto late = Fetch(server.LocalhostURL() + "/slow");
  EXPECT_EQ(late.body, "late");
  // Leaves 100 ms of slack below the 2000 ms delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
}

TEST(HttpServerTest, SpeaksTLSWithItsOwnCertificate) {
  HttpResponse slow = HttpResponse::Text(200, "late");
  // The pause falls between headers and body, so the TLS relay has to keep the connection open
  // while nothing flows.
  slow.body_delay = 300ms;
  HttpServer server(ServePaths({{"/slow", slow}}), Scheme::kHTTPS);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  ASSERT_EQ(server.URL().rfind("https://127.0.0.1:", 0), 0u);

  // Trusted through its certificate file, under both names.
  const std::string body(100000, 'b');
  // No answer is set for /x, hence the 404, but the body is still read in full. Its 100000 bytes
  // pass through the relay's 16384-byte buffer in at least seven pieces.
  auto got = Fetch(server.URL() + "/x", {}, &body, false, HttpServer::CAFile());
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 404);
  auto late = Fetch(server.LocalhostURL() + "/slow", {}, nullptr, false, HttpServer::CAFile());
  EXPECT_EQ(late.code, CURLE_OK);
  EXPECT_EQ(late.body, "late");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, body);

  // Not trusted by the system's store.
  EXPECT_EQ(Fetch(server.URL() + "/slow").code, CURLE_PEER_FAILED_VERIFICATION);
  // The client gave up during the handshake, so no HTTP request reached Serve and the count is
  // unchanged.
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(HttpServerTest, StopEndsWaitingAnswersAtOnce) {
  HttpResponse hang = HttpResponse::Text(200, "never");
  // Far longer than the 2 seconds allowed below, so the test passes only if the stop cuts the
  // delay short.
  hang.delay = 60s;
  auto server = std::make_unique<HttpServer>(ServePaths({{"/hang", hang}}));
  // The URL is copied into the thread, because the server is destroyed while the client still
  // runs.
  std::thread client([url = server->URL()] { Fetch(url + "/hang"); });
  while (server->RequestCount() == 0) std::this_thread::sleep_for(5ms);
  // The request is recorded just before its delay begins. Whether the connection thread is already
  // asleep or about to be, the stop flag ends the wait.
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The connection closes without an answer, so Fetch returns with an error that this test
  // ignores.
  client.join();
}

}  // namespace
}  // namespace platterly::testing
