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
// Anyone may connect, so connections and runs are bounded in number
// (places.h: each caller's share, root's apart, a new connection displacing
// an idle one of the account holding the most when the places are taken)
// and in time. The first request line must arrive whole within
// request_timeout (5 s) of the accept, and every later one within
// request_timeout of its first byte; a
// connection is closed when it has had no running engine for
// connection_timeout (30 s) since its last request or its last engine
// ended; so an idle connection keeps the helper at most that much longer
// than its idle timeout. Those deadlines are the caller's: a helper that a
// busy machine held up past one reads what had come by then before it
// holds, so that a request sent in time is served. A caller that reads
// nothing of what waits for it for send_timeout (30 s) loses the
// connection, and its engine with it. A connection beyond the bounds is
// closed at once, before a thread is made for it. Authorizations are
// shared in turn among the callers (authorization_queue.h), in front of
// the authorizer that helperMain is given.
//
// A connection ends when the caller closes it, when a read fails, after
// a malformed or oversized request, at one of those deadlines, or when a
// newer connection takes its place; its engine then gets SIGTERM (SIGKILL
// after the grace), and the connection is counted out once the engine has
// ended. An engine is reaped as soon as it has ended, whatever its caller
// does. No engine outlives the helper: SIGTERM or SIGINT makes the helper
// stop its engines the same way before it exits, and an engine gets SIGKILL
// from the kernel when the helper ends otherwise. (A Unix socket does not
// tell a crashed caller from one that closed, so XPC's "interrupted" case,
// which stops the engine without counting the connection out, does not
// arise.)
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "helper/authorizer.h"
#include "helper/log.h"
#include "helper/places.h"
#include "helper/session.h"

namespace platterly::helper {

struct ServerOptions {
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  // A request line, from its first byte to its line feed.
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(5);
  // A connection without a running engine.
  std::chrono::nanoseconds connection_timeout = std::chrono::seconds(30);
  // A caller that reads nothing while messages wait for it.
  std::chrono::nanoseconds send_timeout = std::chrono::seconds(30);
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
//   --request-timeout DURATION            request_timeout (5s)
//   --connection-timeout DURATION         connection_timeout (30s)
//   --send-timeout DURATION               send_timeout (30s)
//   --stop-grace DURATION                 SIGTERM to SIGKILL of an engine (5s)
//   --authorization-timeout DURATION      the time one authorization has for
//                                         its answer (5m0s; AuthorizationQueue)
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
