// Speed of the wipe beside the ceiling of the device it runs on: plain 4 MiB
// O_DIRECT writes of the whole device (with the flush) and plain 4 MiB reads
// of it. The full check moves both, the sample check mostly the writes. Run
// by hand (not part of the test suite):
//
//   sudo build/engine/wipe/wipe_bench                        # a loop device over a file in /var/tmp
//   build/engine/wipe/wipe_bench                             # the file itself, when not root
//   PLATTERLY_WIPE_BENCH_DEV=/dev/sdX build/.../wipe_bench   # a disk you mean to erase
//
// PLATTERLY_WIPE_BENCH_MIB sets the size of the loop device or file (default
// 512), PLATTERLY_BENCH_ROUNDS the rounds (default 5).
#include <cstdio>
#include <cstdlib>

#include "testing/blockdev/diskbench.h"
#include "wipe/wipe.h"

namespace {

namespace t = platterly::testing;
namespace wipe = platterly::wipe;

double Wipe(t::BenchTarget& target, bool full) {
  return t::Seconds([&] {
    auto [result, err] = wipe::Run({}, target.dev(), target.size(), full, 0, 1, nullptr, nullptr);
    if (!result || err || !result->Clean()) {
      std::fprintf(stderr, "the wipe failed\n");
      std::exit(1);
    }
  });
}

}  // namespace

int main() {
  auto target = t::BenchTarget::Make("PLATTERLY_WIPE_BENCH", 512, true);
  auto& dev = target->dev();
  const std::int64_t size = target->size();
  const int rounds = t::BenchRounds(5);

  t::Rounds r;
  r.Add("plain 4 MiB writes", size, [&] { return t::PlainWrites(dev, size, wipe::kChunk); });
  r.Add("plain 4 MiB reads", size, [&] { return t::PlainReads(dev, size, wipe::kChunk); });
  r.Add("wipe, full check", 2 * size, [&] { return Wipe(*target, true); });
  r.Add("wipe, sample check", size, [&] { return Wipe(*target, false); });
  std::printf("wipe_bench: %s, %d interleaved rounds, medians\n", target->label().c_str(), rounds);
  r.Run(rounds);
  r.Print(stdout);
  const double writes = r.Median("plain 4 MiB writes");
  t::PrintRatio(stdout, "full-check wipe / (plain writes + plain reads)", writes + r.Median("plain 4 MiB reads"),
                r.Median("wipe, full check"));
  t::PrintRatio(stdout, "sample-check wipe / plain writes", writes, r.Median("wipe, sample check"));
  return 0;
}
