// The engine the helper runs, and how it is started.
//
// Only the engine installed beside the helper is ever run: the folder of the
// helper's own executable (links resolved) followed by "platterly". This is
// the Linux form of the app bundle's rule (the helper's path minus two
// components plus "Helpers/platterly"): a package installs both programs in
// one folder, e.g. /usr/lib/platterly/platterly-helper and
// /usr/lib/platterly/platterly, and records the engine's SHA-256 at install
// in "platterly.sha256" beside them (sha256sum's format; the first word is
// the digest).
//
// In place of the static code-signing check, the engine is opened once and
// every check is made on that open file: a regular file, owned by root, not
// writable by group or others, executable by its owner, whose SHA-256 equals
// the recorded one (the record itself a regular file owned by root and not
// writable by group or others). Before that, the engine's folder and every
// folder above it must belong to root and be writable by neither group nor
// others (a folder above it may be root's and sticky, like /tmp): whoever
// may change one could put another engine with its record in place. The engine is then started from the same
// open file (fexecve), so nothing can be swapped between check and run.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platterly::helper {

inline constexpr std::string_view kEngineName = "platterly";
inline constexpr std::string_view kEngineHashName = "platterly.sha256";

// engineEnvironment: the complete environment of every engine process;
// nothing is inherited from the helper.
inline constexpr std::array<std::string_view, 3> engineEnvironment = {
    "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
    "PLATTERLY_NO_UPDATE_CHECK=1",
    "NO_COLOR=1",
};

// The termination statuses that count as a normal end of the engine.
inline constexpr std::array<int, 4> normalExitStatuses = {0, 3, 4, 130};

// The folder of the running helper's executable, links resolved.
base::Result<std::string> HelperFolder();

// An engine file that passed every check, held open.
class CheckedEngine {
 public:
  CheckedEngine() = default;
  CheckedEngine(int fd, std::string path, bool script)
      : fd_(fd), path_(std::move(path)), script_(script) {}
  CheckedEngine(const CheckedEngine&) = delete;
  CheckedEngine& operator=(const CheckedEngine&) = delete;
  CheckedEngine(CheckedEngine&& o) noexcept;
  CheckedEngine& operator=(CheckedEngine&& o) noexcept;
  ~CheckedEngine();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // A script ("#!"): its interpreter reads it through /dev/fd, so the file
  // stays open across the exec.
  bool script() const { return script_; }

 private:
  int fd_ = -1;
  std::string path_;
  bool script_ = false;
};

// Opens and checks folder + "/platterly" against folder + "/platterly.sha256",
// after the folders from folder (an absolute path without links) up to "/".
// owner is the user that must own both files: root, except in tests that
// run without root; a folder may belong to root or owner. The error names
// the path and what is wrong with it in an administrator's words, users and
// groups by name ("/usr/local is writable by group staff", "… belongs to
// alice, not to root", "… does not match the SHA-256 recorded in …"); the
// caller hears it after kEngineRefusedPrefix.
base::Result<CheckedEngine> OpenCheckedEngine(const std::string& folder, uid_t owner = 0);

// Writes the digest record of the engine in folder: folder + "/platterly"
// (not followed when it is a link) is hashed, and "<sha256>  platterly\n" is
// written to a new temporary file there (mode 0644), flushed and renamed
// onto folder + "/platterly.sha256", so a reader sees the old record or the
// new one, never a part. The hook of everything that replaces the engine.
base::Result<void> RecordEngineDigest(const std::string& folder);

// The lower-case hexadecimal SHA-256 of everything readable from fd (read
// with pread from offset 0).
base::Result<std::string> Sha256OfFile(int fd);

// A started engine: its process and the read ends of its standard output and
// standard error (close-on-exec, owned by the caller).
struct StartedEngine {
  pid_t pid = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// The descriptor number at which the engine finds the folder it is given.
inline constexpr int kEngineFolderFd = 3;

// Starts the checked engine with argv[0] "platterly" and the arguments,
// exactly engineEnvironment, working folder "/", standard input the null
// device and standard output and error on two new pipes. folder_fd (unless
// -1) is handed over as descriptor kEngineFolderFd; every other descriptor
// of the helper (its sockets, and whatever it inherited itself) is closed
// before the engine starts. The engine leads a session and process group of
// its own (the group id is its pid) and gets SIGKILL when the helper ends,
// however it ends. The error is the system's reason in Go's lower-case
// wording ("permission denied").
base::Result<StartedEngine> StartEngine(const CheckedEngine& engine,
                                        const std::vector<std::string>& arguments,
                                        int folder_fd = -1);

}  // namespace platterly::helper
