// libFuzzer entry over the update state file (the cache file that says when
// the release server was last asked): any bytes as its content. Whatever is
// read back holds a time that prints and reads back to the same moment.
// Built only with -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "update/rfc3339.h"
#include "update/state.h"
#include "testing/fuzz/check.h"

namespace {

using platterly::fuzz::Check;

std::string StateFile() {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string path = std::string(shm) + "/platterly-state-fuzz.XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) __builtin_trap();
  ::close(fd);
  static std::string removed = path;
  atexit([] { ::unlink(removed.c_str()); });
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace update = platterly::update;
  static const std::string path = StateFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const update::State s = update::LoadState(path);
  if (!s.CheckedAt.IsZero()) {
    auto again = update::ParseRFC3339(s.CheckedAt.Format());
    Check(again.has_value());
    Check(again->unix_seconds == s.CheckedAt.unix_seconds && again->nanos == s.CheckedAt.nanos);
    (void)s.CheckedAt.Until(std::chrono::system_clock::now());
  }
  return 0;
}
