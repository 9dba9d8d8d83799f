// The helper process: a daemon on a Unix stream socket. Production runs it
// under systemd socket activation (io.platterly.Platterly.Helper.socket
// listens on kSocketPath and starts the service on the first connection);
// tests run it with --listen PATH. Every accepted connection gets its own
// thread and HelperSession; its caller is checked by the Authorizer before
// a single request is read, and a refused caller's connection is closed
// unanswered. The helper exits with status 0 after the idle timeout (60 s)
// with no connection open, logging "idle – exiting"; systemd starts it
// again for the next connection.
//
// A connection ends when the caller closes it, when a read fails, or after
// a malformed or oversized request; its engine then gets SIGTERM and the
// connection is counted out. (A Unix socket does not tell a crashed caller
// from one that closed, so XPC's "interrupted" case, which stops the engine
// without counting the connection out, does not arise.)
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "helper/authorizer.h"
#include "helper/log.h"
#include "helper/session.h"

namespace platterly::helper {

struct ServerOptions {
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  SessionOptions session;
};

// Serves the listening socket until the helper has been idle for
// idle_timeout; returns the exit status (0). The logger and authorizer are
// shared with the connection threads, which may outlive the call.
int Serve(int listen_fd, std::shared_ptr<Authorizer> authorizer, std::shared_ptr<Logger> log,
          const ServerOptions& options);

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
// Returns 0 after the idle exit, 1 when it cannot listen, 2 on a usage error.
int helperMain(int argc, char** argv, const AuthorizerFactory& make_authorizer);

}  // namespace platterly::helper
