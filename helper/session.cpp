#include "helper/session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "helper/engine.h"

namespace platterly::helper {
namespace {

// White space and line breaks as Foundation's whitespacesAndNewlines knows
// them: the Unicode space separators, tab to carriage return, and NEL,
// LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool IsWhitespaceOrNewline(char32_t r) {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The 14 bytes that mark an engine error event.
constexpr std::string_view kErrorMarker = "\"type\":\"error\"";

std::string ValidUtf8(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    auto d = base::utf8::Decode(s);
    base::utf8::Append(out, d.rune);
    s.remove_prefix(d.width);
  }
  return out;
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

HelperSession::HelperSession(std::shared_ptr<ClientConnection> connection, Caller caller,
                             SessionOptions options, std::shared_ptr<Logger> log)
    : connection_(std::move(connection)),
      caller_(caller),
      uid_(caller.uid),
      options_(std::move(options)),
      log_(std::move(log)) {}

void HelperSession::Handle(const Request& request) {
  if (const auto* run = std::get_if<RunRequest>(&request)) {
    runEngine(run->arguments);
  } else if (std::holds_alternative<CancelRequest>(request)) {
    cancel();
  } else {
    versionWithReply();
  }
}

void HelperSession::versionWithReply() {
  connection_->Send(VersionReply{std::string(helperProtocolVersion)});
}

void HelperSession::Reply(std::optional<std::string> error) {
  connection_->Send(RunReply{std::move(error)});
}

void HelperSession::runEngine(const std::vector<std::string>& arguments) {
  auto canonical = HelperCommand::validate(arguments);
  if (!canonical) return Reply(std::string(kRejectedPrefix) + canonical.error().description);
  {
    // Nobody is asked for a password for a run that would be refused anyway.
    std::lock_guard guard(lock_);
    if (process_ && !process_->finished) return Reply(std::string(kAnotherCommandRunning));
  }
  Decision decision{false, std::string(kNotChecked)};
  if (options_.authorizer) {
    decision = options_.authorizer->Authorize(
        caller_, HelperCommand::actionOf(*canonical), connection_->HangupFd(), kNoTimeLimit,
        [connection = connection_](bool held) { connection->HeldBack(held); });
  }
  if (!decision.allowed) return Reply(std::string(kRejectedPrefix) + decision.reason);

  HelperCommand::HeldFolder folder;
  if ((*canonical)[0] == "rescue") {
    auto held = HelperCommand::checkImageFolder((*canonical)[3], uid_, options_.ownership_ignored);
    if (!held) return Reply(std::string(kRejectedPrefix) + held.error().description);
    folder = std::move(*held);
    // The engine runs as root without SUDO_ variables: this option is what
    // gives the image and its map file to the caller. The folder goes along
    // open, so the engine works in the folder checked here and nowhere else.
    canonical->insert(canonical->end(), {"-owner", std::to_string(uid_), "-folder-fd",
                                         std::to_string(kEngineFolderFd)});
  }

  auto engine = OpenCheckedEngine(options_.engine_folder, options_.engine_owner);
  if (!engine) {
    log_->LogFor(caller_.charged(), LogLevel::kError,
                 fmt::format("engine refused: {}", engine.error()));
    return Reply(std::string(kEngineRefusedPrefix) + engine.error().Message() + ".");
  }

  StartedEngine started;
  std::shared_ptr<EngineProcess> process;
  {
    std::lock_guard guard(lock_);
    if (process_ && !process_->finished) return Reply(std::string(kAnotherCommandRunning));
    if (connection_->Gone()) {
      // Hung up while it was being asked about: nothing is started for it.
      log_->LogFor(caller_.charged(), LogLevel::kDefault,
                   fmt::format("caller pid {} uid {} hung up before its run started",
                               caller_.pid, uid_));
      return Reply(std::string(kRejectedPrefix) + std::string(kCallerGone));
    }
    if (options_.run_starting && !options_.run_starting()) {
      log_->LogFor(caller_.charged(), LogLevel::kError,
                   fmt::format("caller pid {} uid {} refused: {}", caller_.pid, uid_,
                               kTooManyRuns));
      return Reply(std::string(kRejectedPrefix) + std::string(kTooManyRuns));
    }
    // Linux needs no counterpart of launchctl asuser: the engine talks to no
    // per-user service, so it is started directly, as root, for every caller.
    // Every run started is logged, whatever its caller's lines: the record
    // of what ran as root.
    std::string joined;
    for (const auto& a : *canonical) joined += (joined.empty() ? "" : " ") + a;
    log_->Default(fmt::format("running platterly {} in the session of uid {}", joined, uid_));
    auto launched = StartEngine(*engine, *canonical, folder.fd());
    if (!launched) {
      // Nothing runs: a later run on this connection is allowed.
      if (options_.run_ended) options_.run_ended();
      return Reply(std::string(kCouldNotStartPrefix) + launched.error().Message());
    }
    started = *launched;
    process = std::make_shared<EngineProcess>();
    process->pid = started.pid;
    process_ = process;
  }

  Reply(std::nullopt);
  auto tail = std::make_shared<TailBuffer>();
  auto stderr_done = std::make_shared<std::binary_semaphore>(0);
  std::thread([self = shared_from_this(), process] { self->awaitExit(process); }).detach();
  std::thread(collectErrors, started.stderr_fd, tail, stderr_done).detach();
  std::thread([self = shared_from_this(), fd = started.stdout_fd, process, tail, stderr_done] {
    self->pumpOutput(fd, process, tail, stderr_done);
  }).detach();
}

void HelperSession::awaitExit(std::shared_ptr<EngineProcess> process) {
  // Waits for the exit without reaping, then reaps under the lock, so that
  // terminateEngine never signals a pid that was already given back. This
  // thread alone reaps, as soon as the engine has ended: also while the
  // output thread waits for a caller that does not read, when no zombie
  // must be left behind.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  {
    std::lock_guard guard(lock_);
    while (::waitpid(process->pid, &process->wait_status, 0) < 0 && errno == EINTR) {
    }
    process->reaped = true;
  }
  changed_.notify_all();
}

void HelperSession::terminateEngine() {
  // The lock is held while signalling: awaitExit reaps under the same
  // lock, so the pid cannot have been reused by another process in between.
  // SIGTERM goes to the engine alone, which stops what it started itself
  // and writes its partial result.
  std::shared_ptr<EngineProcess> process;
  {
    std::lock_guard guard(lock_);
    if (!process_ || process_->reaped) return;
    ::kill(process_->pid, SIGTERM);
    if (process_->stopping) return;
    process_->stopping = true;
    process = process_;
  }
  std::thread([self = shared_from_this(), process] { self->killAfterGrace(process); }).detach();
}

void HelperSession::killAfterGrace(std::shared_ptr<EngineProcess> process) {
  std::unique_lock guard(lock_);
  if (changed_.wait_for(guard, options_.stop_grace, [&] { return process->reaped; })) return;
  // An engine that ignores SIGTERM, or hangs where a signal does not reach
  // it, must not go on working on a disk as root after the run was stopped.
  // The whole group goes: the engine's own children hold its output open.
  log_->LogFor(caller_.charged(), LogLevel::kError,
               fmt::format("platterly did not stop within {} of SIGTERM: killing it",
                           base::FormatDuration(options_.stop_grace)));
  ::kill(-process->pid, SIGKILL);
}

void HelperSession::KillEngine() {
  std::lock_guard guard(lock_);
  if (process_ && !process_->reaped) ::kill(-process_->pid, SIGKILL);
}

bool HelperSession::Running() {
  std::lock_guard guard(lock_);
  return process_ && !process_->finished;
}

bool HelperSession::WaitForEnd(std::chrono::nanoseconds timeout) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return !process_ || process_->finished; });
}

void HelperSession::collectErrors(int fd, std::shared_ptr<TailBuffer> tail,
                                  std::shared_ptr<std::binary_semaphore> stderr_done) {
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    tail->append(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  CloseQuietly(fd);
  stderr_done->release();
}

void HelperSession::pumpOutput(int fd, std::shared_ptr<EngineProcess> process,
                               std::shared_ptr<TailBuffer> tail,
                               std::shared_ptr<std::binary_semaphore> stderr_done) {
  LineBuffer lines;
  std::vector<char> buf(65536);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (auto& line : lines.append(std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      if (line.find(kErrorMarker) != std::string::npos) {
        log_->LogFor(caller_.charged(), LogLevel::kError,
                     "platterly: " + CutForLog(ValidUtf8(line), kLoggedEngineCharacters));
      }
      connection_->Send(Receive{std::move(line)});
    }
  }
  CloseQuietly(fd);
  for (auto& rest : lines.flush()) connection_->Send(Receive{std::move(rest)});

  int wait_status = 0;
  {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return process->reaped; });
    wait_status = process->wait_status;
  }
  stderr_done->acquire();

  bool signaled = WIFSIGNALED(wait_status);
  int status = signaled ? WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
  std::string status_text = fmt::format("{} {}", signaled ? "signal" : "status", status);
  // The run's end goes with its start, whatever its caller's lines.
  log_->Default("platterly exited with " + status_text);
  bool normal = std::find(normalExitStatuses.begin(), normalExitStatuses.end(), status) !=
                normalExitStatuses.end();
  if (signaled || !normal) {
    std::string trimmed = TrimWhitespaceAndNewlines(tail->text());
    // The log has what the caller is shown of it, the last lines cut to a
    // bound: they may quote the caller's arguments.
    if (!trimmed.empty()) {
      log_->LogFor(caller_.charged(), LogLevel::kError, "platterly stderr: " + ShownTail(trimmed));
    }
    base::json::Object made;
    made.Set("type", "error");
    made.Set("error", ExitMessage(status_text, ShownTail(trimmed)));
    if (auto text = base::json::Marshal(base::json::Value(std::move(made)))) {
      connection_->Send(Receive{*text});
    }
  }
  if (options_.run_ended) options_.run_ended();
  // Sent under the lock, so that a run asked for right after finished finds
  // this one over, and one asked for before it cannot slip its output in.
  {
    std::lock_guard guard(lock_);
    connection_->Send(Finished{status});
    process->finished = true;
  }
  changed_.notify_all();
}

std::string HelperSession::ExitMessage(std::string_view status_text, std::string_view tail) {
  return fmt::format("The engine exited with {}{}", status_text,
                     tail.empty() ? std::string(".") : ": " + std::string(tail));
}

std::string HelperSession::ShownTail(std::string_view trimmed) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (true) {
    std::size_t nl = trimmed.find('\n');
    lines.push_back(base::StripControl(trimmed.substr(0, nl)));
    total += base::RuneCount(lines.back()) + (lines.size() > 1 ? 1 : 0);
    if (nl == std::string_view::npos) break;
    trimmed.remove_prefix(nl + 1);
  }
  auto join = [&](std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) out += (i > from ? "\n" : "") + lines[i];
    return out;
  };
  if (total <= kShownTailCharacters) return join(0);
  // The last lines that fit after the mark of the lines left out.
  constexpr std::string_view kMark = "…\n";
  std::size_t used = 0, from = lines.size();
  while (from > 0) {
    std::size_t n = base::RuneCount(lines[from - 1]) + (from < lines.size() ? 1 : 0);
    if (used + n > kShownTailCharacters - 2) break;
    used += n;
    --from;
  }
  if (from < lines.size()) return std::string(kMark) + join(from);
  const std::string& last = lines.back();
  if (base::RuneCount(last) <= kShownTailCharacters - 1) return last;
  return std::string(FirstCharacters(last, kShownTailCharacters - 1)) + "…";
}

std::string HelperSession::TrimWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = text.size(), end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto d = base::utf8::Decode(text.substr(pos));
    bool valid = !(d.rune == base::utf8::kRuneError && d.width == 1);
    if (!valid || !IsWhitespaceOrNewline(d.rune)) {
      begin = std::min(begin, pos);
      end = pos + d.width;
    }
    pos += d.width;
  }
  return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

}  // namespace platterly::helper
