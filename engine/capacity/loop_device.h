// A loop device over a fresh backing file, for the capacity test's and the
// benchmark's checks on a real block device (needs root and losetup). Header
// only, used by test and benchmark programs; no library includes it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/exec.h"

namespace platterly::capacity::testing {

// Root and losetup are there. Without them a test skips on a developer's
// machine, but must fail under CI (CI=true), where a green run has to mean
// the real device was used: RequireRoot() says which.
inline bool HaveRoot() { return ::geteuid() == 0 && !base::LookPath("losetup").empty(); }
inline bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

class LoopDevice {
 public:
  // A backing file of size bytes in folder, attached with direct I/O. With
  // written = false the file is sparse; else it is filled with fill bytes,
  // so that reads measure storage, not holes. ok() tells whether it worked.
  LoopDevice(std::int64_t size, const std::string& folder, bool written = false, char fill = 0x5a) {
    std::string tmpl = folder + "/platterly-capacity-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
      error_ = "mkstemp " + tmpl + " failed";
      return;
    }
    file_ = tmpl;
    bool sized = ::ftruncate(fd, size) == 0;
    if (sized && written) {
      std::string block(std::size_t{1} << 20, fill);
      for (std::int64_t done = 0; sized && done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, block.size()));
        sized = ::pwrite(fd, block.data(), n, done) == static_cast<ssize_t>(n);
        done += static_cast<std::int64_t>(n);
      }
      sized = sized && ::fsync(fd) == 0;
    }
    ::close(fd);
    if (!sized) {
      error_ = "sizing the backing file failed";
      return;
    }
    auto out = base::Output("losetup", {"--find", "--show", "--direct-io=on", file_});
    if (!out.ok()) {
      error_ = out.err->Message();
      return;
    }
    path_ = out.out;
    while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
    if (path_.empty()) error_ = "losetup printed no device";
  }
  ~LoopDevice() {
    if (!path_.empty()) base::Output("losetup", {"-d", path_});
    if (!file_.empty()) ::unlink(file_.c_str());
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // "/dev/loopN".
  const std::string& path() const { return path_; }
  // The backing file, to look at what reached the medium.
  const std::string& file() const { return file_; }

 private:
  std::string file_, path_, error_;
};

}  // namespace platterly::capacity::testing
