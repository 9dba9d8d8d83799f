/*
 * Accepts loopback connections on one thread and serves each on a thread of its own: read one
 * request, record it, ask the handler, write the answer, close. The constructor has the socket
 * listening before it starts the accept thread, so a client can connect as soon as the constructor
 * returns. The mutex mu_ guards the handler, the recorded requests, the stop flag and the list of
 * connection threads while they can change. Stopping uses two signals, because threads wait in two
 * ways: a condition variable for timed delays and a pipe for poll. TLS connections pass through
 * ServeTLS, which hands the decrypted bytes to the same Serve.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace platterly::testing {
namespace {

// Compared before each further read, so the buffer may pass this 1 MiB limit by up to one read of
// 65536 bytes.
constexpr std::size_t kMaxHead = 1 << 20;         // request line and headers
constexpr std::int64_t kMaxBody = 512LL << 20;   // request body
constexpr int kReadTimeoutMs = 30000;             // a client that stops sending

// Folds ASCII letters only and ignores the locale, which is what header names need; other bytes
// must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// An unlisted code still gets a phrase, so the status line keeps its three parts: 418 is sent as
// "HTTP/1.1 418 Status".
const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool HasHeaderIn(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return true;
  return false;
}

// Prints errno, so call it directly after the failed system call, before anything else can
// overwrite the value.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "http test server: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

}  // namespace

// An absent header and one sent with an empty value both give ""; HasHeader tells them apart.
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return v;
  return "";
}

bool HttpRequest::HasHeader(std::string_view name) const { return HasHeaderIn(headers, name); }

HttpResponse HttpResponse::Text(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::Redirect(std::string location, int status) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// The returned handler owns the map and only reads it, so several connection threads can use it at
// once. Each answer is a copy, but whatever a body_source captured by reference is shared by the
// copies.
HttpHandler ServePaths(std::map<std::string, HttpResponse> paths) {
  return [paths = std::move(paths)](const HttpRequest& req) {
    auto it = paths.find(req.path);
    if (it == paths.end()) return HttpResponse::Text(404, "not found\n");
    return it->second;
  };
}

HttpServer::HttpServer(HttpHandler handler, Scheme scheme)
    : handler_(std::move(handler)), scheme_(scheme) {
  if (scheme_ == Scheme::kHTTPS) (void)CAFile();  // the certificate before the first client
  int pipe_fds[2];
  // The close-on-exec flag here and on the sockets keeps programs started by a test from
  // inheriting the descriptors.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) Die("pipe");
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) Die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (listen(listen_fd_, 64) != 0) Die("listen");
  socklen_t len = sizeof addr;
  if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) Die("getsockname");
  port_ = ntohs(addr.sin_port);
  // Started last, because AcceptLoop uses the listening socket and the pipe at once.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() { Stop(); }

std::string HttpServer::URL() const {
  return fmt::format("{}://127.0.0.1:{}", scheme_ == Scheme::kHTTPS ? "https" : "http", port_);
}
std::string HttpServer::LocalhostURL() const {
  return fmt::format("{}://localhost:{}", scheme_ == Scheme::kHTTPS ? "https" : "http", port_);
}

// A request that has already copied the old handler in Serve still finishes with it.
void HttpServer::SetHandler(HttpHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

// Returns a copy, since connection threads may append to the list as soon as the lock is released.
std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t HttpServer::RequestCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

// Must not be called from a handler, which runs on one of the connection threads joined here.
void HttpServer::Stop() {
  {
    // The lock covers only the flag. Holding it during the joins would deadlock, because
    // AcceptLoop and Serve take it too. A second call, such as the destructor's after an explicit
    // Stop, returns here and closes nothing twice.
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // The pipe is never read: once written it stays readable, so every poll
  // that includes it returns from now on.
  char b = 1;
  while (write(wake_write_, &b, 1) < 0 && errno == EINTR) {
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  // The accept thread has ended, so the list no longer grows.
  for (auto& t : connections_)
    if (t.joinable()) t.join();
  // Closed only after the joins: threads still polling these numbers could otherwise meet an
  // unrelated file that had been given the same one.
  close(listen_fd_);
  close(wake_read_);
  close(wake_write_);
}

// A timeout of -1 waits without limit. An interrupted poll starts again with the full timeout.
bool HttpServer::WaitFd(int fd, short events, int timeout_ms) const {
  pollfd fds[2] = {{fd, events, 0}, {wake_read_, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Stop wins even when fd is ready as well.
    if (fds[1].revents != 0) return false;
    // Errors and hang-ups count as ready too; the caller's next recv, send or accept then reports
    // them.
    return fds[0].revents != 0;
  }
}

bool HttpServer::Sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate's value, so a spurious wake-up does not end the sleep, and a
  // stop that came before the call ends it at once.
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

// Empty data succeeds without touching the socket, so answers without a body need no special case.
bool HttpServer::SendAll(int fd, std::string_view data) const {
  while (!data.empty()) {
    if (!WaitFd(fd, POLLOUT, kReadTimeoutMs)) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would by default
    // end the whole test program. send may take only part of the data, and the loop continues with
    // the rest.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;  // the client went away (it may stop reading on purpose)
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HttpServer::AcceptLoop() {
  for (;;) {
    if (!WaitFd(listen_fd_, POLLIN, -1)) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return;
    }
    std::lock_guard lock(mu_);
    // Stop may have begun after accept4 returned. No thread owns the new descriptor yet, so it is
    // closed here.
    if (stopping_) {
      close(fd);
      return;
    }
    // The thread owns fd and closes it after serving, however Serve ends. Finished threads stay in
    // the list until Stop joins them.
    connections_.emplace_back([this, fd] {
      if (scheme_ == Scheme::kHTTPS) {
        ServeTLS(fd);
      } else {
        Serve(fd);
      }
      close(fd);
    });
  }
}

void HttpServer::Serve(int fd) {
  std::string in;
  // Reads more bytes into `in`; false at the end of input, on error or stop.
  auto fill = [&] {
    if (!WaitFd(fd, POLLIN, kReadTimeoutMs)) return false;
    char buf[65536];
    ssize_t n;
    do {
      n = recv(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  // The next CRLF-terminated line starting at pos (without CRLF).
  auto line_at = [&](std::size_t& pos, std::string& line) {
    for (;;) {
      auto end = in.find("\r\n", pos);
      if (end != std::string::npos) {
        line = in.substr(pos, end - pos);
        pos = end + 2;
        return true;
      }
      if (in.size() > kMaxHead || !fill()) return false;
    }
  };

  std::size_t head_end;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxHead || !fill()) return;
  }
  HttpRequest req;
  // This view points into the input buffer, which a later read may reallocate. What is needed from
  // it is copied into req before the body is read.
  std::string_view head(in.data(), head_end);
  auto eol = head.find("\r\n");
  std::string_view request_line = head.substr(0, eol);
  // The target lies between the first and the last space, so "GET /a b HTTP/1.1" gives "/a b". A
  // line with fewer than two spaces closes the connection without an answer or a record.
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return;
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = request_line.substr(sp2 + 1);
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  if (eol != std::string_view::npos) {
    std::string_view rest = head.substr(eol + 2);
    while (!rest.empty()) {
      auto e = rest.find("\r\n");
      std::string_view h = rest.substr(0, e);
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
      auto colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      req.headers.emplace_back(std::string(h.substr(0, colon)),
                               std::string(Trim(h.substr(colon + 1))));
    }
  }
  // Bytes after the blank line may already be in the buffer; they are the start of the body.
  std::size_t pos = head_end + 4;

  // A client that sent this header may hold its body back until it sees the interim answer.
  if (EqualFold(req.Header("Expect"), "100-continue") && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
    return;

  // Chunked coding takes precedence: a Content-Length sent beside it is ignored.
  if (EqualFold(req.Header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      std::string size_line;
      if (!line_at(pos, size_line)) return;
      // Drops a chunk extension: "1000;x=y" is read as hexadecimal 1000, which is 4096 bytes.
      auto semi = size_line.find(';');
      std::int64_t size = std::strtoll(size_line.substr(0, semi).c_str(), nullptr, 16);
      // Subtracting on the right avoids overflow in the sum. With 500 MiB already decoded, a chunk
      // above 12 MiB is refused.
      if (size < 0 || size > kMaxBody - static_cast<std::int64_t>(req.body.size())) return;
      // The zero chunk ends the body. Trailer lines up to the empty one are read and dropped.
      if (size == 0) {
        std::string trailer;
        do {
          if (!line_at(pos, trailer)) return;
        } while (!trailer.empty());
        break;
      }
      // The 2 is the CRLF after the data. For a 7-byte chunk whose data starts at 3, 12 bytes must
      // be there, and pos moves on to 12.
      while (in.size() < pos + static_cast<std::size_t>(size) + 2)
        if (!fill()) return;
      req.body.append(in, pos, static_cast<std::size_t>(size));
      pos += static_cast<std::size_t>(size) + 2;
    }
  } else if (req.HasHeader("Content-Length")) {
    std::int64_t size = std::strtoll(req.Header("Content-Length").c_str(), nullptr, 10);
    if (size < 0 || size > kMaxBody) return;
    while (in.size() < pos + static_cast<std::size_t>(size))
      if (!fill()) return;
    req.body = in.substr(pos, static_cast<std::size_t>(size));
  }

  HttpHandler handler;
  {
    std::lock_guard lock(mu_);
    // Recorded before the handler runs and before any delay, so a test can see a request whose
    // answer is still pending.
    requests_.push_back(req);
    handler = handler_;
  }
  // Called without the lock, so a handler may use Requests() or SetHandler(), and a slow one does
  // not hold up other connections. Handlers can therefore run concurrently.
  HttpResponse resp = handler ? handler(req) : HttpResponse::Text(500, "no handler\n");

  if (resp.delay.count() > 0 && !Sleep(resp.delay)) return;

  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", resp.status, Reason(resp.status));
  for (const auto& [k, v] : resp.headers) out += fmt::format("{}: {}\r\n", k, v);
  // A header set by the test wins, then content_length, then the body's real size. A streamed body
  // with neither gets no length.
  if (!HasHeaderIn(resp.headers, "Content-Length")) {
    if (resp.content_length)
      out += fmt::format("Content-Length: {}\r\n", *resp.content_length);
    else if (!resp.body_source)
      out += fmt::format("Content-Length: {}\r\n", resp.body.size());
  }
  if (!HasHeaderIn(resp.headers, "Connection")) out += "Connection: close\r\n";
  out += "\r\n";
  if (!SendAll(fd, out)) return;
  if (resp.body_delay.count() > 0 && !Sleep(resp.body_delay)) return;
  if (resp.body_source) {
    for (;;) {
      std::string piece = resp.body_source();
      if (piece.empty() || !SendAll(fd, piece)) break;
    }
  } else if (!SendAll(fd, resp.body)) {
    return;
  }
  // Orderly close: the client sees the end of the answer, not a reset.
  shutdown(fd, SHUT_WR);
  char buf[4096];
  // Drops what the client still sends, because closing a TCP socket with unread bytes can cause a
  // reset that loses the answer. Ends at the client's close, after a second of silence, or on
  // stop.
  while (WaitFd(fd, POLLIN, 1000) && recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace platterly::testing
