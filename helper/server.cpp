#include "helper/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/signals.h"
#include "base/text.h"
#include "helper/authorization_queue.h"
#include "helper/engine.h"
#include "helper/idle_timer.h"
#include "helper/protocol.h"
#include "helper/subordinate_uids.h"

namespace platterly::helper {
namespace {

using Clock = std::chrono::steady_clock;

// One accepted socket as the session's client. Sends are serialized by a
// lock so that lines never interleave; after the first failed send nothing
// more is tried. A caller that reads nothing of what waits for it for
// send_timeout loses the connection: it is shut down, which ends it (and
// its engine) as a hang-up does, and the thread that sends goes on. While
// a send waits for the caller, the connection is held back by its caller
// (places.h). The descriptor is closed when the last owner (the connection
// thread or a run's output thread) lets go.
class SocketConnection : public ClientConnection {
 public:
  SocketConnection(int fd, std::shared_ptr<Places> places, std::shared_ptr<Places::Place> place,
                   std::chrono::nanoseconds send_timeout)
      : fd_(fd),
        places_(std::move(places)),
        place_(std::move(place)),
        send_timeout_(send_timeout) {}
  ~SocketConnection() override { ::close(fd_); }

  void Send(const Message& message) override {
    std::string line = EncodeMessage(message);
    std::lock_guard guard(lock_);
    std::string_view rest = line;
    auto progress = Clock::now();  // the caller last took some of it
    bool waiting = false;
    while (!broken_ && !rest.empty()) {
      ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
        progress = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(progress + send_timeout_ - Clock::now());
        if (left.count() <= 0) {
          stalled_ = true;
          broken_ = true;
          ::shutdown(fd_, SHUT_RDWR);
          break;
        }
        if (!waiting) {
          waiting = true;
          places_->Hold(*place_, true);
        }
        struct pollfd p = {fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        continue;
      }
      broken_ = true;
    }
    if (waiting) places_->Hold(*place_, false);
  }

  // Ends both directions: a blocked send of an output thread returns.
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }
  int fd() const { return fd_; }
  // Whether the caller lost the connection by reading nothing for the send
  // timeout.
  bool Stalled() {
    std::lock_guard guard(lock_);
    return stalled_;
  }

  int HangupFd() const override { return fd_; }
  bool Gone() const override {
    struct pollfd p = {fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
  void HeldBack(bool held) override { places_->Hold(*place_, held); }

 private:
  const int fd_;
  const std::shared_ptr<Places> places_;
  const std::shared_ptr<Places::Place> place_;
  const std::chrono::nanoseconds send_timeout_;
  std::mutex lock_;
  bool broken_ = false;
  bool stalled_ = false;
};

// Reads requests until the caller closes the connection, a read fails, a
// line is malformed or too long, a line takes longer than the request
// timeout to come whole (the first from the accept, later ones from their
// first byte), or the connection has been without a running engine for the
// connection timeout; or until the connection is displaced. A deadline is
// the caller's: when the helper looks only after it (a busy machine may
// hold it up for seconds), what the caller had sent by then is read once
// first, and a request that came whole is served. Why the helper ended the
// connection is logged, charged to the caller's account.
void ServeRequests(SocketConnection& connection, HelperSession& session, Places& places,
                   Places::Place& place, Logger& log, const Caller& caller,
                   const ServerOptions& options, Clock::time_point accepted) {
  auto ended = [&](LogLevel level, std::string_view why) {
    log.LogFor(caller.charged(), level,
               fmt::format("connection of pid {} uid {} ended: {}", caller.pid, caller.uid, why));
  };
  RequestReader reader;
  std::vector<char> chunk(65536);
  auto idle_since = accepted;
  // The first byte of the line begun; the first request is due from the
  // accept on.
  std::optional<Clock::time_point> line_since = accepted;
  bool first = true;
  bool past = false;  // what waited once the deadline had passed was read
  while (true) {
    auto now = Clock::now();
    // While an engine runs, the connection is looked at every second, so
    // that its idle time starts when the run is over.
    bool running = session.Running();
    if (running) idle_since = now;
    auto deadline =
        running ? now + std::chrono::seconds(1) : idle_since + options.connection_timeout;
    if (line_since) deadline = std::min(deadline, *line_since + options.request_timeout);
    struct pollfd p = {connection.fd(), POLLIN, 0};
    if (now >= deadline) {
      if (past || ::poll(&p, 1, 0) <= 0) {
        if (!line_since) {
          ended(LogLevel::kDefault, fmt::format("no request within {}",
                                                base::FormatDuration(options.connection_timeout)));
        } else if (first && reader.Buffered() == 0) {
          ended(LogLevel::kDefault,
                fmt::format("no request within {} of the connection",
                            base::FormatDuration(options.request_timeout)));
        } else {
          ended(LogLevel::kDefault,
                fmt::format("the request was not complete within {}",
                            base::FormatDuration(options.request_timeout)));
        }
        return;
      }
      past = true;
    } else {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(wait.count(), 1 << 30)));
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) continue;
    }
    // From here until the requests read are served, the connection is not
    // idle: a request that came whole is served whoever waits for a place.
    if (!places.Serve(place)) return;  // displaced
    ssize_t n = ::recv(connection.fd(), chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) {
      places.Wait(place, false);
      continue;
    }
    if (n <= 0) return;
    auto read_at = Clock::now();
    reader.Append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    bool handled = false;
    while (auto request = reader.Next()) {
      if (!*request) {
        ended(LogLevel::kError, request->error().Message());
        return;
      }
      session.Handle(**request);
      handled = true;
      first = false;
    }
    places.Wait(place, handled);
    if (handled) {
      idle_since = Clock::now();
      past = false;
    }
    // What is left began a line of its own with the last read.
    if (reader.Buffered() == 0) {
      line_since.reset();
    } else if (!first && (handled || !line_since)) {
      line_since = read_at;
    }
  }
}

// The sessions of the open connections, so that the helper can stop their
// engines when it exits.
class Sessions {
 public:
  void Add(const std::shared_ptr<HelperSession>& session) {
    std::lock_guard guard(lock_);
    sessions_.push_back(session);
  }
  void Remove(const std::shared_ptr<HelperSession>& session) {
    std::lock_guard guard(lock_);
    std::erase_if(sessions_, [&](const auto& s) { return s.lock() == session || s.expired(); });
  }
  std::vector<std::shared_ptr<HelperSession>> All() {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<HelperSession>> out;
    for (const auto& s : sessions_) {
      if (auto session = s.lock()) out.push_back(session);
    }
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<std::weak_ptr<HelperSession>> sessions_;
};

void ConnectionMain(int fd, Caller caller, std::shared_ptr<Places::Place> place,
                    Clock::time_point accepted, std::shared_ptr<Logger> log,
                    std::shared_ptr<IdleTimer> timer, std::shared_ptr<Places> places,
                    std::shared_ptr<Sessions> sessions, ServerOptions options) {
  auto connection = std::make_shared<SocketConnection>(fd, places, place, options.send_timeout);
  options.session.run_starting = [places, place] { return places->RunStarting(*place); };
  options.session.run_ended = [places, place] { places->RunEnded(*place); };
  auto session = std::make_shared<HelperSession>(connection, caller, options.session, log);
  sessions->Add(session);
  ServeRequests(*connection, *session, *places, *place, *log, caller, options, accepted);
  if (connection->Stalled()) {
    log->LogFor(caller.charged(), LogLevel::kDefault,
                fmt::format("connection of pid {} uid {} ended: the caller read nothing for {}",
                            caller.pid, caller.uid, base::FormatDuration(options.send_timeout)));
  }
  session->terminateEngine();
  connection->Shutdown();
  // The connection counts as open until its engine has ended (SIGKILL
  // follows SIGTERM after the grace), so the helper never exits idle while
  // an engine of it still runs.
  while (!session->WaitForEnd(std::chrono::hours(1))) {
  }
  sessions->Remove(session);
  places->Close(*place);
  timer->connectionClosed();
}

// The helper is exiting: every engine that still runs gets SIGTERM, and
// what has not ended after the grace gets SIGKILL, so that no engine works
// on as root after the helper it belonged to; the runs' ends are reported
// to their callers meanwhile.
void StopEngines(Sessions& sessions, std::chrono::nanoseconds grace) {
  auto all = sessions.All();
  for (const auto& session : all) session->terminateEngine();
  // The grace runs in each session from its SIGTERM; the wait here lasts a
  // little longer, for the killed engines' ends to be reported.
  auto end = std::chrono::steady_clock::now() + grace + std::chrono::seconds(1);
  for (const auto& session : all) {
    auto left = std::max<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now(),
                                                   std::chrono::nanoseconds(0));
    if (!session->WaitForEnd(left)) session->KillEngine();
  }
}

}  // namespace

int Serve(int listen_fd, std::shared_ptr<Logger> log, const ServerOptions& options,
          const base::Context& stop) {
  auto places = std::make_shared<Places>();
  auto sessions = std::make_shared<Sessions>();
  // Read by the loop below only, as it accepts.
  SubordinateUids subordinates(*log);
  // Refused and displaced connections are logged at most once a minute
  // each, so that a flood cannot fill the log.
  struct Counted {
    std::optional<IdleTimer::Clock::time_point> logged;
    std::uint64_t count = 0;
    bool Log() {
      ++count;
      auto now = IdleTimer::Clock::now();
      if (logged && now - *logged < std::chrono::minutes(1)) return false;
      logged = now;
      return true;
    }
  } refused, displaced;
  // Wakes the loop below. Never closed: connection threads may still count
  // out (and wake it) while the process exits.
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto wake = [wake_fd] {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  };
  auto timer = std::make_shared<IdleTimer>(
      std::chrono::duration_cast<IdleTimer::Clock::duration>(options.idle_timeout),
      IdleTimer::Clock::now, wake);
  // Counted in and out once, which arms the timer: a helper that nobody
  // talks to ends after the timeout too.
  timer->connectionOpened();
  timer->connectionClosed();
  std::stop_callback wake_on_stop(stop.Token(), wake);

  while (!stop.Canceled()) {
    int timeout_ms = -1;
    if (auto deadline = timer->Deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               IdleTimer::Clock::now());
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    struct pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      log->Error(fmt::format("poll: {}", base::ErrnoText(errno)));
      ::usleep(100 * 1000);
      continue;
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_fd, &count, sizeof count);
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        auto accepted = Clock::now();
        auto caller = PeerCaller(fd, subordinates);
        Places::Opened opened;
        if (caller) opened = places->Open(*caller, fd);
        if (!opened.place) {
          if (!caller) {
            // Told why, in place of an answer to its first request, so that
            // what keeps the helper from knowing it can be mended. The
            // socket is new: the line fits, and the send does not wait.
            const std::string told = EncodeMessage(
                RunReply{fmt::format("{}{}.", kCallerUnknownPrefix, caller.error())});
            [[maybe_unused]] ssize_t n =
                ::send(fd, told.data(), told.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          }
          if (refused.Log()) {
            log->Error(caller ? fmt::format("connection refused: too many connections (uid {}, "
                                            "counted as uid {}); {} refused so far",
                                            caller->uid, caller->account(), refused.count)
                              : fmt::format("connection refused: {}; {} refused so far",
                                            caller.error(), refused.count));
          }
          ::close(fd);
          continue;
        }
        if (opened.displaced_account && displaced.Log()) {
          log->Default(fmt::format("connection of uid {} (counted as uid {}) took the place of "
                                   "one of uid {} idle longest; {} displaced so far",
                                   caller->uid, caller->account(), *opened.displaced_account,
                                   displaced.count));
        }
        timer->connectionOpened();
        std::thread(ConnectionMain, fd, *caller, opened.place, accepted, log, timer, places,
                    sessions, options)
            .detach();
        continue;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        log->Error(fmt::format("accept: {}", base::ErrnoText(errno)));
        ::usleep(100 * 1000);
      }
    }
    if (timer->Expired()) {
      log->Info("idle – exiting");
      // No connection is open, so no engine runs; should one still, it
      // does not outlive the helper.
      for (const auto& session : sessions->All()) session->KillEngine();
      return 0;
    }
  }
  log->Default("stopping");
  StopEngines(*sessions, options.session.stop_grace);
  return 0;
}

base::Result<int> ListenFdFromSystemd() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  bool ours = pid != nullptr && fds != nullptr && std::string_view(pid) == std::to_string(::getpid());
  bool one = ours && std::string_view(fds) == "1";
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!ours) return base::Fail(base::Error("no socket from systemd (LISTEN_PID/LISTEN_FDS)"));
  if (!one) return base::Fail(base::Error("systemd must pass exactly one socket"));
  constexpr int fd = 3;
  int type = 0, listening = 0;
  socklen_t type_length = sizeof type, listening_length = sizeof listening;
  struct sockaddr_storage address {};
  socklen_t address_length = sizeof address;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listening_length) != 0 ||
      listening == 0 ||
      ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &address_length) != 0 ||
      address.ss_family != AF_UNIX) {
    return base::Fail(base::Error("the socket from systemd is not a listening Unix stream socket"));
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

base::Result<int> ListenOnPath(const std::string& path) {
  struct sockaddr_un address {};
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return base::Fail(base::Error(fmt::format("listen {}: path too long", path)));
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return base::Fail(base::Error(fmt::format("listen {}: a file that is no socket is there", path)));
    }
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Fail(base::SystemError(errno, "socket"));
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 64) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(base::SystemError(e, "listen " + path));
  }
  return fd;
}

int helperMain(int argc, char** argv, const AuthorizerFactory& make_authorizer) {
  // Standard input, output and error must be open, so that no descriptor the
  // helper opens later takes their numbers (an engine's pipes are moved
  // there).
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
  }

  std::optional<std::string> listen_path;
  bool record_digest = false;
  ServerOptions options;
  AuthorizationQueue::Options authorization;
  const std::pair<std::string_view, std::chrono::nanoseconds*> durations[] = {
      {"--idle-timeout", &options.idle_timeout},
      {"--request-timeout", &options.request_timeout},
      {"--connection-timeout", &options.connection_timeout},
      {"--send-timeout", &options.send_timeout},
      {"--stop-grace", &options.session.stop_grace},
      {"--authorization-timeout", &authorization.answer_timeout},
  };
  constexpr std::string_view usage =
      "usage: platterly-helper [--listen PATH] [--idle-timeout DURATION]\n"
      "                        [--request-timeout DURATION] [--connection-timeout DURATION]\n"
      "                        [--send-timeout DURATION] [--stop-grace DURATION]\n"
      "                        [--authorization-timeout DURATION]\n"
      "       platterly-helper --record-engine-digest\n";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--record-engine-digest" && argc == 2) {
      record_digest = true;
      continue;
    }
    if (arg == "--listen" && i + 1 < argc) {
      listen_path = std::string(argv[++i]);
      continue;
    }
    auto duration = std::find_if(std::begin(durations), std::end(durations),
                                 [&](const auto& d) { return d.first == arg; });
    if (duration != std::end(durations) && i + 1 < argc) {
      auto value = base::ParseDuration(argv[++i]);
      if (!value || value->count() < 0) {
        std::fprintf(stderr, "platterly-helper: invalid %s %s\n%.*s", argv[i - 1], argv[i],
                     static_cast<int>(usage.size()), usage.data());
        return 2;
      }
      *duration->second = *value;
      continue;
    }
    std::fprintf(stderr, "%.*s", static_cast<int>(usage.size()), usage.data());
    return 2;
  }

  auto folder = HelperFolder();
  if (record_digest) {
    auto recorded = folder ? RecordEngineDigest(*folder) : base::Result<void>(base::Fail(folder.error()));
    if (!recorded) {
      std::fprintf(stderr, "platterly-helper: %s\n", recorded.error().Message().c_str());
      return 1;
    }
    return 0;
  }

  // SIGTERM (systemd stopping the service) and SIGINT end the helper in
  // order: its engines are stopped first. Taken before any other thread
  // starts, so that every thread has them blocked.
  base::SignalCancel signals;
  // The logger and the authorizer live as long as the process: a run's
  // output thread may still log while the helper ends. What callers can
  // make it log is bounded by account.
  std::shared_ptr<Logger> log = std::make_shared<BoundedLogger>(
      listen_path ? NewStreamLogger(stderr) : NewSyslogLogger());
  if (!folder) {
    log->Error(fmt::format("cannot find the helper's folder: {}", folder.error()));
    return 1;
  }
  options.session.engine_folder = *folder;
  auto listen_fd = listen_path ? ListenOnPath(*listen_path) : ListenFdFromSystemd();
  if (!listen_fd) {
    log->Error(listen_fd.error().Message());
    return 1;
  }
  options.session.authorizer =
      std::make_shared<AuthorizationQueue>(make_authorizer(*log), authorization);
  return Serve(*listen_fd, log, options, signals.Ctx());
}

}  // namespace platterly::helper
