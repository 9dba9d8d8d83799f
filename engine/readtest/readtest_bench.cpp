// Speed of the read test beside the ceiling of the device it reads: plain
// 4 MiB O_DIRECT reads of the whole device. Run by hand (not part of the
// test suite):
//
//   sudo build/engine/readtest/readtest_bench                         # a 1 GiB loop device
//   build/engine/readtest/readtest_bench                              # a 1 GiB file, when not root
//   PLATTERLY_READTEST_BENCH_DEV=/dev/sdX build/.../readtest_bench    # any disk (only read)
//
// PLATTERLY_READTEST_BENCH_MIB sets the size of the loop device or file
// (default 1024), PLATTERLY_BENCH_ROUNDS the rounds (default 5).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "readtest/readtest.h"
#include "testing/blockdev/diskbench.h"

namespace {

namespace readtest = platterly::readtest;
namespace t = platterly::testing;

// One run; the bytes it read.
std::int64_t Scan(t::BenchTarget& target, const readtest::Config& c) {
  auto r = readtest::Run({}, target.dev(), nullptr, [](const readtest::Event&) {}, c);
  if (!r || !r->Errors.empty()) {
    std::fprintf(stderr, "the read test failed\n");
    std::exit(1);
  }
  return r->BytesRead;
}

}  // namespace

int main() {
  auto target = t::BenchTarget::Make("PLATTERLY_READTEST_BENCH", 1024, false);
  const std::int64_t size = target->size();
  const int rounds = t::BenchRounds(5);

  readtest::Config full;
  full.Size = size;
  full.BlockSize = target->dev().SectorSize();
  full.Full = true;
  full.Slow = std::chrono::milliseconds(500);

  t::Rounds r;
  r.Add("plain 4 MiB reads", size, [&] { return t::PlainReads(target->dev(), size, 4 * t::kBenchMiB); });
  r.Add("full read test", size, [&] { return t::Seconds([&] { Scan(*target, full); }); });
  std::printf("readtest_bench: %s, %d interleaved rounds, medians\n", target->label().c_str(), rounds);
  r.Run(rounds);
  r.Print(stdout);
  r.PrintRatio(stdout, "full read test / plain 4 MiB reads", "full read test", {"plain 4 MiB reads"});
  return 0;
}
