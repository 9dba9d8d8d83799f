#include "helper/engine.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include <openssl/evp.h>

#include "base/text.h"
#include "base/worker.h"

namespace platterly::helper {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

base::Error Failed(const std::string& what) { return base::Error(what); }

// The name of a user or group, as ls shows it: the account's name, or the
// number when there is none.
std::string UserName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(4096);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return fmt::format("uid {}", uid);
}

std::string GroupName(gid_t gid) {
  struct group gr {};
  struct group* found = nullptr;
  std::vector<char> buf(4096);
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return fmt::format("gid {}", gid);
}

// Who may write a file or folder besides its owner, said so that an
// administrator knows what to change: "is writable by group staff".
std::string WritableBy(const struct stat& st) {
  const bool group = (st.st_mode & S_IWGRP) != 0, others = (st.st_mode & S_IWOTH) != 0;
  if (group && others) {
    return fmt::format("is writable by group {} and by others", GroupName(st.st_gid));
  }
  if (group) return fmt::format("is writable by group {}", GroupName(st.st_gid));
  return "is writable by others";
}

// "belongs to alice, not to root" (or "not to root or OWNER" where a test
// runs the helper without root and owner may own folders too).
std::string BelongsTo(uid_t uid, uid_t owner, bool root_too) {
  std::string wanted = owner == 0 ? "root" : UserName(owner);
  if (root_too && owner != 0) wanted = "root or " + wanted;
  return fmt::format("belongs to {}, not to {}", UserName(uid), wanted);
}

// The common checks of the engine and its record: a regular file of owner
// that neither group nor others may write.
std::optional<std::string> CheckOwnership(const struct stat& st, uid_t owner) {
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != owner) return BelongsTo(st.st_uid, owner, false);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return WritableBy(st);
  return std::nullopt;
}

// The engine's folder and every folder above it, up to "/": whoever may
// change one of them may put another engine and record in place of the
// checked ones (or another helper, which systemd starts as root). Each must
// belong to root or owner and be writable by neither group nor others, but a
// folder above the engine's that belongs to root and has the sticky bit
// (like /tmp) passes: others may add entries there, but cannot rename or
// remove root's. Folders are looked at without following links; the helper
// names its folder with links resolved.
std::optional<std::string> CheckFolders(const std::string& folder, uid_t owner) {
  std::string path = folder;
  bool own = true;  // the engine's own folder, not one above it
  while (true) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path + ": " + base::ErrnoText(errno);
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    if (st.st_uid != 0 && st.st_uid != owner) return path + " " + BelongsTo(st.st_uid, owner, true);
    const bool sticky_root = !own && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_root) return path + " " + WritableBy(st);
    if (path == "/") return std::nullopt;
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path + " is not an absolute path";
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
    own = false;
  }
}

bool IsHex(std::string_view s) {
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The recorded digest: the first word of the record, 64 hexadecimal digits,
// returned in lower case.
base::Result<std::string> ReadRecordedDigest(const std::string& path, uid_t owner) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  struct stat st {};
  std::string text;
  std::optional<std::string> problem;
  if (::fstat(fd, &st) != 0) {
    problem = base::ErrnoText(errno);
  } else if (auto bad = CheckOwnership(st, owner)) {
    problem = *bad;
  } else {
    char buf[512];
    ssize_t n = 0;
    while (text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        problem = base::ErrnoText(errno);
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (problem) return base::Fail(Failed(path + " " + *problem));
  std::string_view rest = base::TrimSpace(text);
  std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n"));
  if (word.size() != 64 || !IsHex(word)) {
    return base::Fail(Failed(path + " holds no SHA-256 digest"));
  }
  std::string digest(word);
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return digest;
}

// Runs job on the one thread that forks engines, and waits for it. The
// kernel sends a child its parent-death signal when the thread that forked
// it ends, not only when the process does; the connection threads come and
// go, so engines are forked by this thread, which lives as long as the
// helper. Its state is never destroyed: it may still be in use while the
// process exits.
void OnLauncherThread(std::function<void()> job) {
  static std::mutex* lock = new std::mutex;
  static base::Worker* launcher = new base::Worker;
  std::lock_guard guard(*lock);
  launcher->Start(std::move(job));
  launcher->Wait();
}

}  // namespace

CheckedEngine::CheckedEngine(CheckedEngine&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), script_(o.script_) {
  o.fd_ = -1;
}

CheckedEngine& CheckedEngine::operator=(CheckedEngine&& o) noexcept {
  if (this != &o) {
    CloseFd(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    script_ = o.script_;
    o.fd_ = -1;
  }
  return *this;
}

CheckedEngine::~CheckedEngine() { CloseFd(fd_); }

base::Result<std::string> HelperFolder() {
  char* resolved = ::realpath("/proc/self/exe", nullptr);
  if (resolved == nullptr) return base::Fail(base::PathError("realpath", "/proc/self/exe", errno));
  std::string path(resolved);
  std::free(resolved);
  std::size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

base::Result<std::string> Sha256OfFile(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return base::Fail(Failed("SHA-256 is not available"));
  }
  std::vector<unsigned char> buf(1 << 16);
  off_t offset = 0;
  while (true) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SystemError(errno, "read"));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return base::Fail(Failed("SHA-256 failed"));
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

base::Result<void> RecordEngineDigest(const std::string& folder) {
  const std::string prefix = folder == "/" ? std::string() : folder;
  const std::string path = prefix + "/" + std::string(kEngineName);
  const std::string record = prefix + "/" + std::string(kEngineHashName);
  int engine = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (engine < 0) return base::Fail(base::PathError("open", path, errno));
  struct stat st {};
  if (::fstat(engine, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(engine);
    return base::Fail(Failed(path + " is not a regular file"));
  }
  auto digest = Sha256OfFile(engine);
  ::close(engine);
  if (!digest) return base::Fail(base::Errorf("{}: {}", path, digest.error()));

  std::string temp = record + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("create", record, errno));
  const std::string text = *digest + "  " + std::string(kEngineName) + "\n";
  std::optional<base::Error> err;
  if (::fchmod(fd, 0644) != 0) err = base::PathError("chmod", temp, errno);
  std::string_view rest = text;
  while (!err && !rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = base::PathError("write", temp, n < 0 ? errno : EIO);
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!err && ::fsync(fd) != 0) err = base::PathError("sync", temp, errno);
  if (::close(fd) != 0 && !err && errno != EINTR) err = base::PathError("close", temp, errno);
  if (!err && ::rename(temp.c_str(), record.c_str()) != 0) {
    err = base::PathError("rename", record, errno);
  }
  if (err) {
    ::unlink(temp.c_str());
    return base::Fail(*err);
  }
  return base::Ok();
}

base::Result<CheckedEngine> OpenCheckedEngine(const std::string& folder, uid_t owner) {
  if (auto bad = CheckFolders(folder, owner)) return base::Fail(Failed(*bad));
  std::string path = (folder == "/" ? std::string() : folder) + "/" + std::string(kEngineName);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  struct FdGuard {
    int fd;
    ~FdGuard() { CloseFd(fd); }
  } guard{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  if (auto bad = CheckOwnership(st, owner)) return base::Fail(Failed(path + " " + *bad));
  if ((st.st_mode & S_IXUSR) == 0) return base::Fail(Failed(path + " is not executable"));

  const std::string record = (folder == "/" ? std::string() : folder) + "/" + std::string(kEngineHashName);
  auto recorded = ReadRecordedDigest(record, owner);
  if (!recorded) return base::Fail(recorded.error());
  auto actual = Sha256OfFile(fd);
  if (!actual) return base::Fail(base::Errorf("{}: {}", path, actual.error()));
  if (*actual != *recorded) {
    return base::Fail(Failed(path + " does not match the SHA-256 recorded in " + record));
  }

  char magic[2] = {};
  bool script = ::pread(fd, magic, 2, 0) == 2 && magic[0] == '#' && magic[1] == '!';
  guard.fd = -1;
  return CheckedEngine(fd, path, script);
}

base::Result<StartedEngine> StartEngine(const CheckedEngine& engine,
                                        const std::vector<std::string>& arguments,
                                        int folder_fd) {
  // Everything the child needs is prepared before fork: after it, in a
  // process with other threads, only async-signal-safe calls are allowed.
  std::vector<std::string> argv_text = {std::string(kEngineName)};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(engineEnvironment.begin(), engineEnvironment.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return base::Fail(base::Error(base::ErrnoText(errno)));
  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&null_fd, &out[0], &out[1], &err[0], &err[1], &report[0], &report[1]}) {
      CloseFd(*fd);
    }
  };
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return base::Fail(base::Error(base::ErrnoText(e)));
  }

  const pid_t helper = ::getpid();
  pid_t pid = -1;
  int fork_errno = 0;
  OnLauncherThread([&] {
    pid = ::fork();
    fork_errno = errno;
    if (pid != 0) return;
    // The child: a process group and session of its own, so that a stop
    // reaches whatever the engine starts; SIGKILL when the helper ends,
    // however it ends (also when it is killed itself); default signal
    // handling, the three standard streams, the root folder, then the exec
    // of the checked file. A failure is reported through the report pipe,
    // which the exec closes on success.
    int e = 0;
    if (::setsid() < 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) e = errno;
    if (::getppid() != helper) ::_exit(127);  // the helper ended before the line above
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    // The descriptors the engine keeps are laid out from 3 on: the folder
    // (when given), then the engine file and the report pipe, which the exec
    // closes (the engine file stays open for a script's interpreter). Each
    // is first moved above that range, so that no dup2 overwrites another.
    // Everything above them is closed: the helper's sockets and whatever the
    // helper itself inherited never reach the engine.
    int report_fd = report[1];
    auto lift = [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 16); };
    int high_folder = folder_fd >= 0 ? lift(folder_fd) : -1;
    int high_engine = lift(engine.fd());
    int high_report = lift(report[1]);
    bool ok = e == 0 && high_engine >= 0 && high_report >= 0 && (folder_fd < 0 || high_folder >= 0);
    ok = ok && ::dup2(null_fd, 0) >= 0 && ::dup2(out[1], 1) >= 0 && ::dup2(err[1], 2) >= 0;
    int next = kEngineFolderFd;
    if (ok && high_folder >= 0) ok = ::dup2(high_folder, next++) >= 0;
    const int engine_fd = next++;
    ok = ok && ::dup2(high_engine, engine_fd) >= 0 && ::dup2(high_report, next) >= 0;
    if (!ok) {
      if (e == 0) e = errno;
    } else {
      report_fd = next;
      if (::fcntl(report_fd, F_SETFD, FD_CLOEXEC) != 0 ||
          (!engine.script() && ::fcntl(engine_fd, F_SETFD, FD_CLOEXEC) != 0) ||
          ::close_range(static_cast<unsigned>(report_fd + 1), ~0U, 0) != 0 || ::chdir("/") != 0) {
        e = errno;
      } else {
        ::fexecve(engine_fd, argv.data(), envp.data());
        e = errno;
      }
    }
    [[maybe_unused]] ssize_t n = ::write(report_fd, &e, sizeof e);
    ::_exit(127);
  });
  if (pid < 0) {
    close_all();
    return base::Fail(base::Error(base::ErrnoText(fork_errno)));
  }

  CloseFd(null_fd);
  CloseFd(out[1]);
  CloseFd(err[1]);
  CloseFd(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  CloseFd(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    CloseFd(out[0]);
    CloseFd(err[0]);
    return base::Fail(base::Error(base::ErrnoText(child_errno)));
  }
  return StartedEngine{pid, out[0], err[0]};
}

}  // namespace platterly::helper
