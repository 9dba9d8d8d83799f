// libFuzzer entry over the macOS disk and volume readers. The first input
// byte picks the question (list the disks, resolve a partition, the disks
// behind a volume, the volumes of a disk); the rest is cut at NUL bytes into
// the property lists that diskutil and ioreg answer, one per run, in the
// order the reader runs them. Built only with -DPLATTERLY_FUZZ=ON (clang).
// A broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/exec.h"
#include "disk/disk.h"
#include "macos/disks.h"
#include "testing/fuzz/check.h"

namespace {

namespace macos = platterly::macos;
namespace base = platterly::base;

using platterly::fuzz::Check;

// The tools' answers, served in order; a run past the last one fails as a
// missing tool does.
base::Runner Answers(std::string_view in) {
  std::vector<std::string> docs;
  for (;;) {
    const std::size_t nul = in.find('\0');
    docs.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  return [docs = std::move(docs), next = std::size_t{0}](
             const base::Context&, const std::string& program,
             const std::vector<std::string>&) mutable -> base::RunOutput {
    if (next == docs.size()) return {"", base::Error(program + ": exit status 1")};
    return {docs[next++], std::nullopt};
  };
}

void CheckDisk(const platterly::disk::Disk& d) {
  Check(platterly::disk::IsID(d.ID));
  Check(d.Size >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const base::Context ctx;
  macos::Disks disks(Answers(rest));
  switch (data[0] % 4) {
    case 0:
      if (auto list = disks.List(ctx)) {
        for (const auto& d : *list) CheckDisk(d);
      }
      break;
    case 1:
      if (auto d = disks.Get(ctx, "disk4s2")) CheckDisk(*d);
      break;
    case 2:
      if (auto hosts = disks.HostDisks(ctx, "/")) {
        for (const std::string& id : *hosts) Check(platterly::disk::IsID(id));
      }
      break;
    case 3:
      if (auto volumes = disks.Volumes(ctx, "disk1")) {
        for (const auto& v : *volumes) (void)(v.System() || v.Visible());
      }
      break;
  }
  return 0;
}
