#include "linux/run_input.h"

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"

namespace platterly::linux {

namespace {

// The three standard streams live in memory files: the input is written
// before the program starts and the outputs are read after it ended, so no
// pipe can fill up and stall either side.
class MemFile {
 public:
  explicit MemFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {}
  ~MemFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  int fd() const { return fd_; }
  bool Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return ::lseek(fd_, 0, SEEK_SET) == 0;
  }
  std::string ReadAll() {
    std::string out;
    char chunk[65536];
    for (off_t pos = 0;;) {
      ssize_t n = ::pread(fd_, chunk, sizeof chunk, pos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
      pos += n;
    }
    return out;
  }

 private:
  int fd_;
};

std::string StatusText(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return "";
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGKILL) return "signal: killed";
    return "signal: " + std::to_string(WTERMSIG(status));
  }
  return "exit status " + std::to_string(status);
}

// This process's environment with the tools' locale in place of its own.
std::vector<std::string> ToolEnvironment() {
  return base::EnvironmentWith({std::string("LC_ALL=") + kToolLocaleName});
}

}  // namespace

bool ToolLocaleInstalled() {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, kToolLocaleName, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  ::freelocale(locale);
  return true;
}

base::RunOutput RunTool(const base::Context& ctx, const std::string& program,
                        const std::vector<std::string>& args) {
  return base::ExecIn(ToolEnvironment(), ctx, program, args);
}

base::RunOutput RunWithInput(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input) {
  base::RunOutput result;
  std::string path = base::LookPath(program);
  if (path.empty()) {
    result.err = base::Error(fmt::format("{}: exec: {}: executable file not found in $PATH",
                                         program, base::Quote(program)));
    return result;
  }
  MemFile in("stdin"), out("stdout"), err("stderr");
  if (in.fd() < 0 || out.fd() < 0 || err.fd() < 0 || !in.Write(input)) {
    result.err = base::Errorf("{}: {}", program, base::SystemError(errno, "memfd"));
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // In a process group of its own: a Ctrl-C at the terminal must not kill
  // sfdisk halfway through writing a partition table.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> environment = ToolEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.err = base::Errorf("{}: {}", program, base::PathError("fork/exec", path, rc));
    return result;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.out = out.ReadAll();
  std::string status_text = StatusText(status);
  if (status_text.empty()) return result;
  std::string stderr_text(base::TrimSpace(err.ReadAll()));
  if (!stderr_text.empty())
    result.err = base::Error(fmt::format("{}: {}", program, stderr_text));
  else
    result.err = base::Error(fmt::format("{}: {}", program, status_text));
  return result;
}

}  // namespace platterly::linux
