// The helper process: a daemon on a Unix stream socket. Production runs it
// under systemd socket activation (io.platterly.Platterly.Helper.socket
// listens on kSocketPath and starts the service on the first connection);
// tests run it with --listen PATH. Every accepted connection gets its own
// thread and HelperSession; the caller is named by the kernel (SO_PEERCRED)
// and every run is put to the Authorizer with the action its command line
// needs (session.h), while the version and cancel requests need no
// authorization. The helper exits with status 0 after the idle timeout (60 s)
// with no connection open, logging "idle – exiting"; systemd starts it
// again for the next connection.
//
// Anyone may connect, so connections are capped: at most kMaxConnections
// at once, and kMaxConnectionsPerUser of one user other than root. A
// connection beyond a cap is closed at once, before a thread is made for it.
//
// A connection ends when the caller closes it, when a read fails, or after
// a malformed or oversized request; its engine then gets SIGTERM (SIGKILL
// after the grace), and the connection is counted out once the engine has
// ended. No engine outlives the helper: SIGTERM or SIGINT makes the helper
// stop its engines the same way before it exits, and an engine gets SIGKILL
// from the kernel when the helper ends otherwise. (A Unix socket does not tell a crashed caller
// from one that closed, so XPC's "interrupted" case, which stops the engine
// without counting the connection out, does not arise.)
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "helper/authorizer.h"
#include "helper/log.h"
#include "helper/session.h"

namespace platterly::helper {

inline constexpr int kMaxConnections = 64;
inline constexpr int kMaxConnectionsPerUser = 8;

// Counts the open connections by user and says whether one more may open.
class ConnectionLimits {
 public:
  ConnectionLimits(int total = kMaxConnections, int per_user = kMaxConnectionsPerUser)
      : total_(total), per_user_(per_user) {}
  // Counts a connection of uid in, unless that would pass a cap (root has
  // only the total one); false then.
  bool Open(uid_t uid);
  void Close(uid_t uid);

 private:
  const int total_;
  const int per_user_;
  std::mutex lock_;
  int open_ = 0;
  std::map<uid_t, int> by_user_;
};

struct ServerOptions {
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  SessionOptions session;
};

// Serves the listening socket until the helper has been idle for
// idle_timeout, or until stop is cancelled (SIGTERM, SIGINT); then every
// engine still running is stopped (SIGTERM, SIGKILL after the grace) before
// it returns the exit status (0). The logger and the authorizer
// (options.session.authorizer) are shared with the connection threads, which
// may outlive the call.
int Serve(int listen_fd, std::shared_ptr<Logger> log, const ServerOptions& options,
          const base::Context& stop = {});

// The socket systemd passed (LISTEN_PID is this process, LISTEN_FDS is 1:
// file descriptor 3, a listening stream socket). The variables are removed
// from the environment.
base::Result<int> ListenFdFromSystemd();
// A new listening socket at path (an old socket file there is replaced;
// anything else at the path is an error); everyone may connect, the
// authorizer decides.
base::Result<int> ListenOnPath(const std::string& path);

using AuthorizerFactory = std::function<std::shared_ptr<Authorizer>(Logger& log)>;

// helperMain: the program's entry.
//   platterly-helper                      socket activation, log to syslog
//   platterly-helper --listen PATH        own socket, log to standard error
//   --idle-timeout DURATION               Go syntax ("60s", "250ms")
//   --stop-grace DURATION                 SIGTERM to SIGKILL of an engine (5s)
//   platterly-helper --record-engine-digest
//        writes the SHA-256 of the engine beside the helper into
//        platterly.sha256 there (replaced in one rename), and exits. This is
//        the hook of whatever replaces the engine: the install, and the
//        engine's own update, which runs it when it is found beside the
//        engine it replaced. Only root can write the folder of an installed
//        helper.
// Returns 0 after the idle exit or a recorded digest, 1 when it cannot
// listen or record, 2 on a usage error.
int helperMain(int argc, char** argv, const AuthorizerFactory& make_authorizer);

}  // namespace platterly::helper
