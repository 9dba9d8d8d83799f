// HelperSession: the helper's side of one accepted connection. It answers
// the three requests of the wire (protocol.h): it reports the protocol
// version, runs one validated engine command line as root with a fixed
// environment, pumps the engine's standard output back line by line,
// reports the termination status, and stops the engine on request.
//
// A run's reply is exactly one of, tested in this order: "Rejected: " and
// the validator's reason; kAnotherCommandRunning while this connection's
// engine runs (asked before anyone is asked for a password); "Rejected: "
// and the authorizer's reason when polkit refuses the caller the command's
// action; "Rejected: " and the image folder's reason; kEngineRefusedPrefix
// and why the engine was refused, with a full stop; kAnotherCommandRunning;
// "Rejected: " and kCallerGone when the caller hung up meanwhile;
// "Rejected: " and kTooManyRuns beyond the bounds of runs (places.h);
// kCouldNotStartPrefix and the system's reason; or no error once the engine
// has started. A rescue gets "-owner" with the
// caller's uid and "-folder-fd 3": the image's folder as the helper checked
// it, held open and handed to the engine as descriptor 3. (The XPC form also answers "No client." when the connection
// offers no client interface; a socket always carries the caller's side, so
// that reply never occurs here.)
//
// After a reply without error: one receive per non-empty output line, at
// the end of the output one with the unterminated rest, then, when the
// engine ended by a signal or with a status outside normalExitStatuses, one
// line made by the helper, {"type":"error","error":"The engine exited with
// …"} carrying the last lines of standard error (ShownTail); then exactly
// one finished.
// A run lasts until its finished message has been sent: a second run on the
// same connection before that is answered kAnotherCommandRunning.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "helper/authorizer.h"
#include "helper/buffers.h"
#include "helper/command.h"
#include "helper/log.h"
#include "helper/protocol.h"

namespace platterly::helper {

// The refusal of a run beyond the bounds of runs (places.h), after
// "Rejected: ".
inline constexpr std::string_view kTooManyRuns = "too many runs at once";

// The default of SessionOptions::stop_grace.
inline constexpr std::chrono::seconds kStopGrace{5};

// The caller's end of a connection as a session sees it.
class ClientConnection {
 public:
  virtual ~ClientConnection() = default;
  // Sends one message. A caller that has gone is not an error of the run:
  // failures are ignored (the connection's end stops the engine instead).
  virtual void Send(const Message& message) = 0;
  // A descriptor that reports the caller's hang-up (poll, POLLRDHUP), or -1.
  virtual int HangupFd() const { return -1; }
  // Whether the caller has hung up.
  virtual bool Gone() const { return false; }
  // The caller holds its request back (true) or no longer (false): the
  // request's authorization waits only for the caller's own account
  // (HeldBack, authorizer.h).
  virtual void HeldBack(bool /*held*/) {}
};

struct SessionOptions {
  // The folder that holds the engine and its recorded digest.
  std::string engine_folder;
  // The owner both files must have: root, except in tests without root.
  uid_t engine_owner = 0;
  // How the rescue image folder learns that a file system ignores
  // ownership (see HelperCommand::checkImageFolder).
  HelperCommand::OwnershipIgnored ownership_ignored;
  // Decides whether the caller may have a command line's action run; none
  // refuses every run.
  std::shared_ptr<Authorizer> authorizer;
  // How long an engine has to end after SIGTERM before it and every process
  // of its group get SIGKILL.
  std::chrono::nanoseconds stop_grace = kStopGrace;
  // Asked right before an engine is started: whether the caller may have
  // one more run now (the bounds of places.h); no refuses the run with
  // kTooManyRuns. None allows every run.
  std::function<bool()> run_starting = nullptr;
  // Told when a run that run_starting allowed is over: the engine did not
  // start, or its run has ended (before finished is sent).
  std::function<void()> run_ended = nullptr;
};

class HelperSession : public std::enable_shared_from_this<HelperSession> {
 public:
  // caller is the process at the other end of the connection (its uid the
  // effective user ID at connect time).
  HelperSession(std::shared_ptr<ClientConnection> connection, Caller caller,
                SessionOptions options, std::shared_ptr<Logger> log);
  HelperSession(const HelperSession&) = delete;
  HelperSession& operator=(const HelperSession&) = delete;

  // Answers one request of the caller.
  void Handle(const Request& request);

  // Replies with helperProtocolVersion.
  void versionWithReply();
  // Validates and starts one engine run; sends the reply itself.
  void runEngine(const std::vector<std::string>& arguments);
  // Stops this connection's engine, if one is running.
  void cancel() { terminateEngine(); }
  // Sends SIGTERM to the engine when it has not ended yet, and SIGKILL to it
  // and every process of its group when it has not ended stop_grace later.
  // Also called when the connection ends.
  void terminateEngine();
  // Sends SIGKILL to the engine and its group at once, when it has not ended
  // yet: the helper is exiting.
  void KillEngine();
  // Whether a run has started and not yet sent its finished message.
  bool Running();
  // Waits until the run in progress, if any, has sent its finished message,
  // at most timeout; true when no run is in progress any more.
  bool WaitForEnd(std::chrono::nanoseconds timeout);

  // The message of the line the helper adds after an abnormal end:
  // "The engine exited with " + status text + (": " + tail, or ".").
  static std::string ExitMessage(std::string_view status_text, std::string_view tail);
  // Trims white space and line breaks (Unicode's) at both ends.
  static std::string TrimWhitespaceAndNewlines(std::string_view text);
  // What the made line shows of the trimmed tail of standard error: the
  // app shows it, so it is the last lines that fit in kShownTailCharacters,
  // after "…" and a line feed when earlier lines were left out (a last line
  // too long alone: its beginning, and "…"), without control characters
  // but line feeds, invalid UTF-8 replaced.
  static constexpr std::size_t kShownTailCharacters = 400;
  static std::string ShownTail(std::string_view trimmed);
  // What the log shows of an engine's error line ("platterly: " and the
  // line): at most this many characters (CutForLog), as the line may quote
  // the caller's arguments. The log's line of standard error has ShownTail.
  static constexpr std::size_t kLoggedEngineCharacters = 400;

 private:
  // The engine started last on this connection.
  // The engine leads a process group of its own, whose id is its pid.
  struct EngineProcess {
    pid_t pid = -1;
    bool reaped = false;    // waited for: the pid may be reused, never signal it
    int wait_status = 0;    // as waitpid gave it, once reaped
    bool finished = false;  // finished has been sent: the run is over
    bool stopping = false;  // SIGTERM sent, SIGKILL pending after the grace
  };

  void Reply(std::optional<std::string> error);
  // The bodies of a run's two reader threads. collectErrors alone writes the
  // tail and releases stderr_done at the end of standard error; pumpOutput
  // alone sends receive and finished, after the engine has been reaped, and
  // reads the tail only after stderr_done, so the made line carries the
  // complete tail.
  static void collectErrors(int fd, std::shared_ptr<TailBuffer> tail,
                            std::shared_ptr<std::binary_semaphore> stderr_done);
  void pumpOutput(int fd, std::shared_ptr<EngineProcess> process,
                  std::shared_ptr<TailBuffer> tail,
                  std::shared_ptr<std::binary_semaphore> stderr_done);
  // The body of a run's third thread: reaps the engine as soon as it has
  // ended.
  void awaitExit(std::shared_ptr<EngineProcess> process);
  // The body of the thread that terminateEngine starts: SIGKILL to the
  // engine's group unless it has been reaped within the grace.
  void killAfterGrace(std::shared_ptr<EngineProcess> process);

  std::shared_ptr<ClientConnection> connection_;
  const Caller caller_;
  const std::uint32_t uid_;
  const SessionOptions options_;
  const std::shared_ptr<Logger> log_;  // shared: a run's threads may outlive the connection

  std::mutex lock_;  // guards process_ and the flags inside it
  std::condition_variable changed_;  // a flag of process_ changed
  std::shared_ptr<EngineProcess> process_;
};

}  // namespace platterly::helper
