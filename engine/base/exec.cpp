#include "base/exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/text.h"

extern char** environ;

namespace platterly::base {

const Error ErrNotFound = Error::Sentinel("executable file not found in $PATH");

namespace {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Go's names of the Linux signals (syscall's signal table), used in
// "signal: killed".
std::string SignalName(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGSTKFLT: return "stack fault";
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGWINCH: return "window changed";
    case SIGIO: return "I/O possible";
    case SIGPWR: return "power failure";
    case SIGSYS: return "bad system call";
    default: return "signal " + std::to_string(sig);
  }
}

// The text of Go's *exec.ExitError for a wait status; empty for success.
std::string StatusText(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return "";
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit status " + std::to_string(status);
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Where the child's standard streams go.
enum class Stream { kNull, kInherit, kCapture };

struct Spawned {
  pid_t pid = -1;
  Fd out;  // read ends of captured streams
  Fd err;
};

// Resolves the program (a bare name through PATH) and starts it with the
// default signal mask and dispositions. The error is the underlying one, not
// yet prefixed with the program name.
Result<Spawned> Spawn(const std::string& program, const std::vector<std::string>& args,
                      Stream in, Stream out, Stream err, bool session = false,
                      char* const* envp = environ) {
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    path = LookPath(program);
    if (path.empty()) return Fail(Errorf("exec: {}: {}", Quote(program), ErrNotFound));
  }

  Spawned sp;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (out == Stream::kCapture && ::pipe2(out_pipe, O_CLOEXEC) != 0)
    return Fail(SystemError(errno, "pipe"));
  Fd out_w(out_pipe[1]);
  sp.out = Fd(out_pipe[0]);
  if (err == Stream::kCapture && ::pipe2(err_pipe, O_CLOEXEC) != 0)
    return Fail(SystemError(errno, "pipe"));
  Fd err_w(err_pipe[1]);
  sp.err = Fd(err_pipe[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto redirect = [&](Stream s, int target, int pipe_w) {
    if (s == Stream::kNull)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (s == Stream::kCapture)
      posix_spawn_file_actions_adddup2(&actions, pipe_w, target);  // dup2 clears CLOEXEC
  };
  redirect(in, 0, -1);
  redirect(out, 1, out_w.get());
  redirect(err, 2, err_w.get());

  // The engine blocks SIGINT and SIGTERM for its signal thread and may ignore
  // others; a child must start with the ordinary defaults.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A captured tool runs in a process group of its own, so a Ctrl-C at the
  // terminal reaches only the engine, which decides: a disk tool that must
  // not be interrupted (partitioning, mkfs) runs to its end, and a
  // cancellable run is stopped by the engine itself. A child that shares the
  // terminal stays in the foreground group.
  if (session) {
    // A session of its own, whose number is the child's: it leads its
    // process group too.
    flags |= POSIX_SPAWN_SETSID;
  } else if (in != Stream::kInherit) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int rc = ::posix_spawn(&sp.pid, path.c_str(), &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(PathError("fork/exec", path, rc));
  return sp;
}

// Ends a captured child and everything it started in its process group
// (the child leads a group of its own, see Spawn): a program stopped at a
// time limit must not leave its children running behind it. The child is
// not reaped yet, so its number still names the group.
void KillGroup(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The processes whose parent is this process, from /proc; empty when /proc
// cannot be read.
std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses,
    // so the fields are counted after its last ")".
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0;
    if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return out;
}

// Keeps whatever a contained program starts from escaping. While it lives,
// this process is the child subreaper: a descendant whose parent ends (the
// double fork of a daemon, which also leaves the session and the process
// group) becomes this process's child instead of init's. Once the program
// has ended, End kills and reaps every such child, round after round, since
// a killed process's own children come here in turn. Children this process
// had before are left alone, and so is the program itself (its status is
// the caller's to reap).
class Containment {
 public:
  Containment() {
    ::prctl(PR_GET_CHILD_SUBREAPER, &was_reaper_);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    before_ = Children();
  }
  ~Containment() { ::prctl(PR_SET_CHILD_SUBREAPER, was_reaper_); }
  Containment(const Containment&) = delete;
  Containment& operator=(const Containment&) = delete;

  void Watch(pid_t program) { program_ = program; }

  void End() {
    for (int round = 0; round < 1000; ++round) {
      std::vector<pid_t> left;
      for (pid_t c : Children())
        if (c != program_ && std::find(before_.begin(), before_.end(), c) == before_.end())
          left.push_back(c);
      if (left.empty()) return;
      for (pid_t c : left) ::kill(c, SIGKILL);
      for (pid_t c : left) WaitFor(c);
    }
  }

 private:
  int was_reaper_ = 0;
  pid_t program_ = -1;
  std::vector<pid_t> before_;
};

// Reads what is available on fd into buf; false at end of file or error.
bool ReadSome(int fd, std::string& buf) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

std::string LookPath(std::string_view name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return IsExecutable(path) ? path : "";
  }
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // Relative entries (also the empty one, meaning ".") are refused, as Go
    // does since 1.19: a program is never picked up from the working folder.
    if (!dir.empty() && dir[0] == '/') {
      std::string path(dir);
      path += '/';
      path += name;
      if (IsExecutable(path)) return path;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return "";
}

namespace {

// Exec and ExecContained.
RunOutput Capture(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                  bool contain, char* const* envp = environ) {
  RunOutput result;
  if (auto err = ctx.Err()) {
    result.err = Errorf("{}: {}", program, *err);
    return result;
  }
  std::optional<Containment> guard;
  if (contain) guard.emplace();
  auto spawned =
      Spawn(program, args, Stream::kNull, Stream::kCapture, Stream::kCapture, contain, envp);
  if (!spawned) {
    result.err = Errorf("{}: {}", program, spawned.error());
    return result;
  }
  Spawned& sp = *spawned;
  // A contained program's end is seen at once (a pidfd turns readable), not
  // only when its output closes: a child it left behind may keep the output
  // open until the time limit. Without pidfds (before Linux 5.3) its end is
  // seen when the output closes.
  Fd ended_fd;
  bool ended = false;
  if (guard) {
    guard->Watch(sp.pid);
    ended_fd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, sp.pid, 0)));
  }
  auto running = [&] { return ended_fd.get() >= 0 && !ended; };

  // The stop callback runs on the thread that requests the stop; it only
  // wakes the poll below through an eventfd.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(ctx.Token(), [&wake] {
    std::uint64_t one = 1;
    if (wake.get() >= 0) (void)!::write(wake.get(), &one, sizeof one);
  });

  std::string errbuf;
  bool killed = false;
  std::optional<std::chrono::steady_clock::time_point> drain_until;
  bool out_open = true, err_open = true;
  while (out_open || err_open || running()) {
    auto now = std::chrono::steady_clock::now();
    if (!killed && !ended && ctx.Done()) {
      KillGroup(sp.pid);
      killed = true;
      // A grandchild that left the group may still hold the pipes open; do
      // not wait for it long.
      drain_until = now + std::chrono::seconds(1);
    }
    int timeout_ms = -1;
    auto limit = drain_until;
    if (!killed && !ended && ctx.Deadline()) limit = *ctx.Deadline();
    if (limit) {
      if (now >= *limit) {
        if (killed || ended) break;
        continue;  // the deadline has come: kill on the next round
      }
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*limit - now).count();
      timeout_ms = static_cast<int>(std::min<long long>(ms, 60 * 60 * 1000));
    }
    pollfd fds[4] = {{sp.out.get(), POLLIN, 0}, {sp.err.get(), POLLIN, 0},
                     {killed || ended ? -1 : wake.get(), POLLIN, 0}, {running() ? ended_fd.get() : -1, POLLIN, 0}};
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    int n = ::poll(fds, 4, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) out_open = ReadSome(sp.out.get(), result.out);
    if (fds[1].revents != 0) err_open = ReadSome(sp.err.get(), errbuf);
    if (fds[3].revents != 0) {
      // The program has ended; what it left behind ends now, and what is
      // still in the pipes is read, briefly.
      ended = true;
      guard->End();
      if (!drain_until) drain_until = now + std::chrono::seconds(1);
    }
  }
  if (!killed && !ended && ctx.Done()) {
    // Ended just as the streams closed: Go kills and reports the same way.
    KillGroup(sp.pid);
    killed = true;
  }
  int status = WaitFor(sp.pid);
  if (guard) guard->End();
  std::string status_text = StatusText(status);
  // A child that finished with status 0 delivered its whole output, even if
  // the context ended at the same moment.
  if (status_text.empty()) return result;

  std::vector<Error> causes;
  if (killed) {
    if (auto cerr = ctx.Err()) causes.push_back(*cerr);
  }
  auto trimmed = TrimSpace(errbuf);
  if (!trimmed.empty()) {
    result.err = Error(program + ": " + std::string(trimmed), std::move(causes));
  } else {
    Error exit_err(status_text);
    causes.insert(causes.begin(), exit_err);
    result.err = Error(program + ": " + status_text, std::move(causes));
  }
  return result;
}

}  // namespace

RunOutput Exec(const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
  return Capture(ctx, program, args, false);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool changed = std::any_of(changes.begin(), changes.end(), [&](const std::string& c) {
      return name_of(c) == name_of(entry);
    });
    if (!changed) out.emplace_back(entry);
  }
  out.insert(out.end(), changes.begin(), changes.end());
  return out;
}

RunOutput ExecIn(const std::vector<std::string>& environment, const Context& ctx,
                 const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return Capture(ctx, program, args, false, envp.data());
}

RunOutput ExecContained(const Context& ctx, const std::string& program,
                        const std::vector<std::string>& args) {
  return Capture(ctx, program, args, true);
}

std::optional<Error> RunPassThrough(const std::string& program,
                                    const std::vector<std::string>& args) {
  auto spawned = Spawn(program, args, Stream::kInherit, Stream::kInherit, Stream::kInherit);
  if (!spawned) return Errorf("{}: {}", program, spawned.error());
  std::string text = StatusText(WaitFor(spawned->pid));
  if (text.empty()) return std::nullopt;
  return Error(std::move(text));
}

RunOutput Output(const std::string& program, const std::vector<std::string>& args) {
  RunOutput result;
  auto spawned = Spawn(program, args, Stream::kNull, Stream::kCapture, Stream::kNull);
  if (!spawned) {
    result.err = Errorf("{}: {}", program, spawned.error());
    return result;
  }
  while (ReadSome(spawned->out.get(), result.out)) {
  }
  std::string text = StatusText(WaitFor(spawned->pid));
  if (!text.empty()) result.err = Error(std::move(text));
  return result;
}

}  // namespace platterly::base
