// A small HTTP/1.1 server on 127.0.0.1 for tests of the engine's HTTP
// clients (release feed, cloud service). It runs in the test's own process on
// an ephemeral port, answers each request on its own thread with the test's
// handler, records every request as it was sent (header names and order
// kept), and can misbehave on purpose: answer late, pause before the body,
// announce more bytes than it sends, or stream a large body in pieces.
//
// With Scheme::kHTTPS it speaks TLS with a certificate made for this test
// run (for 127.0.0.1 and localhost); clients trust it through CAFile().
//
// Every answer closes its connection ("Connection: close"), so one request
// is one connection. Request bodies are read by Content-Length or chunked
// transfer coding; "Expect: 100-continue" is answered before the body is read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platterly::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;   // "GET"
  std::string target;   // as sent: path and query ("/v1/x?y=1")
  std::string path;     // target up to "?"
  std::string query;    // after "?", empty when none
  std::string version;  // "HTTP/1.1"
  HttpHeaders headers;  // in the order sent, names as sent
  std::string body;     // decoded (chunked coding removed)

  // The first header of that name (case-insensitive), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  // Sent in this order after the status line. Content-Length and Connection
  // are added unless present here.
  HttpHeaders headers;
  std::string body;

  // Wait before the status line is sent (a slow server). Ends early when the
  // server stops.
  std::chrono::milliseconds delay{0};
  // Wait after the headers, before the body.
  std::chrono::milliseconds body_delay{0};
  // Content-Length to announce instead of the body's size: larger than the
  // body gives a truncated answer (the connection closes early).
  std::optional<std::int64_t> content_length;
  // A body sent in pieces instead of `body`: called until it returns an empty
  // text. Without content_length the answer is delimited by closing the
  // connection.
  std::function<std::string()> body_source;

  static HttpResponse Text(int status, std::string body);
  // "302 Found" with a Location header.
  static HttpResponse Redirect(std::string location, int status = 302);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Fixed answers by path (the query is ignored); 404 "not found" otherwise.
HttpHandler ServePaths(std::map<std::string, HttpResponse> paths);

enum class Scheme { kHTTP, kHTTPS };

class HttpServer {
 public:
  // Starts listening on 127.0.0.1 at an ephemeral port. Aborts the test
  // program when no socket (or, for HTTPS, no certificate) can be had (a
  // broken test machine).
  explicit HttpServer(HttpHandler handler, Scheme scheme = Scheme::kHTTP);
  ~HttpServer();  // Stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://..." for an HTTPS server)
  std::string URL() const;
  // The same server by the name localhost: "http://localhost:<port>".
  std::string LocalhostURL() const;
  // The PEM file of the certificate every HTTPS server of this test program
  // presents (valid for 127.0.0.1 and localhost); made on first use and
  // removed when the program ends.
  static std::string CAFile();

  // Replaces the handler for the requests that arrive from now on.
  void SetHandler(HttpHandler handler);
  // Every complete request received so far, in order of arrival.
  std::vector<HttpRequest> Requests() const;
  std::size_t RequestCount() const;

  // Stops accepting, wakes answers that are waiting and joins every thread.
  // Connections still open are closed. Idempotent.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);
  // TLS on fd in front of Serve, which speaks plain HTTP on a socket pair.
  void ServeTLS(int fd);
  // Waits until fd is ready for events or the server stops; false on stop or
  // after timeout.
  bool WaitFd(int fd, short events, int timeout_ms) const;
  // Sleeps for d unless the server stops first; false when stopped.
  bool Sleep(std::chrono::milliseconds d);
  bool SendAll(int fd, std::string_view data) const;

  HttpHandler handler_;
  Scheme scheme_;
  int listen_fd_ = -1;
  int wake_read_ = -1;   // readable once Stop() has begun
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::list<std::thread> connections_;
  std::vector<HttpRequest> requests_;
};

}  // namespace platterly::testing
