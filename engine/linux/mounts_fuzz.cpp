// libFuzzer entry over the readers of the kernel's and blkid's text: the
// input as /proc/self/mountinfo, as /proc/swaps and as `blkid -o export`
// output. Built only with -DPLATTERLY_FUZZ=ON (clang). A broken invariant
// traps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "linux/mounts.h"
#include "linux/volumes.h"
#include "testing/fuzz/check.h"

namespace {

namespace lx = platterly::linux;

using platterly::fuzz::Check;

// Lines that hold something besides blanks.
std::size_t Lines(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) ++n;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t lines = Lines(text);

  if (auto mounts = lx::ParseMountInfo(text)) {
    Check(mounts->size() <= lines);
    for (const lx::MountEntry& m : *mounts) (void)lx::IsSystemMountPoint(m.target);
  } else {
    Check(mounts.error().Message().starts_with("mountinfo line "));
  }

  if (auto swaps = lx::ParseSwaps(text)) {
    Check(swaps->size() <= lines);
  } else {
    Check(swaps.error().Message().starts_with("swaps line "));
  }

  for (const auto& [dev, info] : lx::ParseBlkid(text)) Check(!dev.empty());
  return 0;
}
