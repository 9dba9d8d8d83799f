// A loop device over a fresh backing file, for the wipe's tests and benchmark
// on a real block device (needs root). Header-only and used only by those
// programs; the package's library does not include it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/exec.h"

namespace platterly::wipe::testing {

class LoopDevice {
 public:
  // Creates a sparse backing file of size bytes in folder (the temporary
  // folder when empty) and attaches it with direct I/O. ok() tells whether
  // it worked; error() says why not.
  LoopDevice(std::int64_t size, std::string folder = "") {
    if (folder.empty()) folder = std::filesystem::temp_directory_path().string();
    std::string tmpl = folder + "/platterly-wipe-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
      error_ = "mkstemp failed";
      return;
    }
    file_ = tmpl;
    bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    if (!sized) {
      error_ = "ftruncate failed";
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
  // The backing file, to compare with what was written through the device.
  const std::string& file() const { return file_; }

 private:
  std::string file_, path_, error_;
};

}  // namespace platterly::wipe::testing
