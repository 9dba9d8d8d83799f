// A loop device over a fresh backing file, for tests and benchmark programs
// of the disk jobs on a real block device (needs root and losetup). Header
// only: test code includes "testing/blockdev/loopdev.h" and links
// platterly_base.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/exec.h"
#include "base/text.h"

namespace platterly::testing {

// Root and losetup are there. Without them a test skips on a developer's
// machine, but must fail under CI (CI=true), where a green run has to mean
// the real device was used: InCI() says which.
inline bool HaveRoot();
inline bool InCI();

class LoopDevice {
 public:
  // A backing file of size bytes in folder (the temporary folder when
  // empty), attached with direct I/O. With written = false the file is
  // sparse; else every byte is written (fill, or a varied pattern when fill
  // is -1) and flushed, so that reads measure storage, not holes. ok() tells
  // whether it worked, error() why not.
  LoopDevice(std::int64_t size, const std::string& folder = "", bool written = false, int fill = 0x5a);
  ~LoopDevice();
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

inline bool HaveRoot() { return ::geteuid() == 0 && !base::LookPath("losetup").empty(); }

inline bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

inline LoopDevice::LoopDevice(std::int64_t size, const std::string& folder, bool written, int fill) {
  const std::string dir = folder.empty() ? std::filesystem::temp_directory_path().string() : folder;
  std::string tmpl = dir + "/platterly-loop-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    error_ = "mkstemp " + tmpl + " failed";
    return;
  }
  file_ = tmpl;
  bool sized = ::ftruncate(fd, size) == 0;
  if (sized && written) {
    std::vector<char> block(std::size_t{1} << 20);
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<char>(fill >= 0 ? fill : static_cast<int>(i * 131 + 7));
    }
    for (std::int64_t done = 0; sized && done < size;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size())));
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
  path_ = std::string(base::TrimSpace(out.out));
  if (path_.empty()) error_ = "losetup printed no device";
}

inline LoopDevice::~LoopDevice() {
  if (!path_.empty()) base::Output("losetup", {"-d", path_});
  if (!file_.empty()) ::unlink(file_.c_str());
}

}  // namespace platterly::testing
