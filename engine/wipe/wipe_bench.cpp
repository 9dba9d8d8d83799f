// Speed of the wipe beside the ceiling of the device it runs on: plain 4 MiB
// O_DIRECT writes of the whole device (with the flush), plus plain 4 MiB
// reads of all of it for the full check (measured apart and in a row), or
// plain 64 KiB reads of the sample spots for the sample check. Run by hand (not part of the test suite):
//
//   sudo build/engine/wipe/wipe_bench                        # a loop device over a file in /var/tmp
//   build/engine/wipe/wipe_bench                             # the file itself, when not root
//   PLATTERLY_WIPE_BENCH_DEV=/dev/sdX build/.../wipe_bench   # a disk you mean to erase
//
// PLATTERLY_WIPE_BENCH_MIB sets the size of the loop device or file (default
// 512), PLATTERLY_BENCH_ROUNDS the rounds (default 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "testing/blockdev/diskbench.h"
#include "wipe/wipe.h"

namespace {

namespace t = platterly::testing;
namespace wipe = platterly::wipe;

// The write pass of every full-check run, from the time of its last progress
// event, and the time inside its transfers.
std::vector<double> write_pass, in_writes, in_flush, in_reads;

double Wipe(t::BenchTarget& target, bool full) {
  const auto t0 = std::chrono::steady_clock::now();
  auto written = t0;
  t::TimedDisk timed(target.dev());
  const double s = t::Seconds([&] {
    auto [result, err] = wipe::Run({}, timed, target.size(), full, 0, 1, nullptr, [&](const wipe::Event& e) {
      if (e.Phase == wipe::Phase::kWrite) written = std::chrono::steady_clock::now();
    });
    if (!result || err || !result->Clean()) {
      std::fprintf(stderr, "the wipe failed\n");
      std::exit(1);
    }
  });
  if (full) {
    write_pass.push_back(std::chrono::duration<double>(written - t0).count());
    in_writes.push_back(timed.writes);
    in_flush.push_back(timed.syncs);
    in_reads.push_back(timed.reads);
  }
  return s;
}

}  // namespace

int main() {
  auto target = t::BenchTarget::Make("PLATTERLY_WIPE_BENCH", 512, true);
  auto& dev = target->dev();
  const std::int64_t size = target->size();
  const int rounds = t::BenchRounds(5);

  t::Rounds r;
  r.Add("plain 4 MiB writes of zeros", size, [&] { return t::PlainWrites(dev, size, wipe::kChunk, 0); });
  r.Add("plain 4 MiB reads", size, [&] { return t::PlainReads(dev, size, wipe::kChunk); });
  // The full check's transfers in its order: a read right after the flush
  // can go at another speed than one after a pause.
  r.Add("plain writes of zeros, then reads", 2 * size, [&] {
    return t::PlainWrites(dev, size, wipe::kChunk, 0) + t::PlainReads(dev, size, wipe::kChunk);
  });
  r.Add("wipe, full check", 2 * size, [&] { return Wipe(*target, true); });
  const auto spots = wipe::SampleSpots(size, wipe::kDefaultSamples, 1);
  std::int64_t spot_bytes = 0;
  for (std::int64_t o : spots) spot_bytes += std::min(wipe::kSampleSpot, size - o);
  r.Add("plain 64 KiB reads of the sample spots", spot_bytes, [&] {
    t::BenchBuffer buf(wipe::kSampleSpot);
    return t::Seconds([&] {
      for (std::int64_t o : spots) {
        auto got = dev.ReadAt(buf.span().first(static_cast<std::size_t>(std::min(wipe::kSampleSpot, size - o))), o);
        if (got.err) {
          std::fprintf(stderr, "%s\n", got.err->Message().c_str());
          std::exit(1);
        }
      }
    });
  });
  r.Add("wipe, sample check", size + spot_bytes, [&] { return Wipe(*target, false); });
  std::printf("wipe_bench: %s, %d interleaved rounds, medians\n", target->label().c_str(), rounds);
  r.Run(rounds);
  r.Print(stdout);
  r.PrintRatio(stdout, "full-check wipe / (plain writes + plain reads)", "wipe, full check",
               {"plain 4 MiB writes of zeros", "plain 4 MiB reads"});
  r.PrintRatio(stdout, "full-check wipe / plain writes, then reads", "wipe, full check",
               {"plain writes of zeros, then reads"});
  std::printf("  (the full check's write pass alone %.3f s; inside its writes %.3f s, its flush %.3f s, its reads %.3f s)\n",
              t::Median(write_pass), t::Median(in_writes), t::Median(in_flush), t::Median(in_reads));
  r.PrintRatio(stdout, "sample-check wipe / (plain writes + plain reads of the spots)", "wipe, sample check",
               {"plain 4 MiB writes of zeros", "plain 64 KiB reads of the sample spots"});
  return 0;
}
