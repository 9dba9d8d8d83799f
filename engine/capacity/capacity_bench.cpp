// Speed of the capacity test beside the ceiling of the device it runs on:
// plain 4 MiB O_DIRECT writes of stamps over the whole device (with the
// flush) plus plain 4 MiB reads of it, the two passes' transfers without the
// job around them, measured apart and in a row.
// Then, for information, the processor's share (stamping alone)
// and the benchmark's figures on the same device. Run by hand (not part of
// the test suite):
//
//   sudo build/engine/capacity/capacity_bench   # a loop device over a file in /var/tmp
//   build/engine/capacity/capacity_bench        # the file itself, when not root
//
// PLATTERLY_CAPACITY_BENCH_MIB sets the size (default 512),
// PLATTERLY_BENCH_ROUNDS the rounds (default 5). The capacity test
// overwrites the whole target, so only a loop device or file made here is
// used.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench.h"
#include "capacity/capacity.h"
#include "linux/rawdev.h"
#include "testing/blockdev/diskbench.h"

namespace {

namespace bench = platterly::bench;
namespace capacity = platterly::capacity;
namespace t = platterly::testing;

// The processor alone, on one thread: stamping a chunk, as the write pass
// does per chunk, and comparing a chunk with its stamps made a few sectors
// at a time, as the verify pass does. Devices faster than these make the
// passes wait for the processor.
void PrintCPU(std::int64_t size) {
  t::BenchBuffer buf(capacity::kChunk);
  const double stamping = t::Seconds([&] {
    for (std::int64_t off = 0; off < size; off += capacity::kChunk) capacity::Stamps(buf.span(), 0x1234, off);
  });
  capacity::Stamps(buf.span(), 0x1234, 0);
  bool same = true;
  const double comparing = t::Seconds([&] {
    alignas(64) std::uint8_t want[4096];
    for (std::int64_t off = 0; off < size; off += capacity::kChunk) {
      for (std::size_t s = 0; s < buf.span().size(); s += sizeof want) {
        capacity::Stamps(want, 0x1234, static_cast<std::int64_t>(s));
        same = same && std::memcmp(buf.span().data() + s, want, sizeof want) == 0;
      }
    }
  });
  std::printf("processor alone: stamping %.0f MB/s, comparing %.0f MB/s%s\n", static_cast<double>(size) / stamping / 1e6,
              static_cast<double>(size) / comparing / 1e6, same ? "" : " (mismatch!)");
}

// The benchmark's own figures on the same device, one second per test (its
// write tests in a scratch file in /var/tmp).
void PrintBenchmark(platterly::linux::DirectFile& dev, std::int64_t size) {
  auto scratch = platterly::linux::CreateScratch("/var/tmp");
  if (!scratch) {
    std::printf("benchmark: %s\n", scratch.error().Message().c_str());
    return;
  }
  bench::PCG rng(1, 24301);
  bench::Config c;
  c.Size = size;
  c.BlockSize = dev.SectorSize();
  c.TestTime = std::chrono::seconds(1);
  c.ScratchSize = std::min<std::int64_t>(size, bench::kDefaultScratchSize);
  auto res = bench::Run({}, dev, scratch->get(), nullptr, rng, nullptr, c);
  (void)(*scratch)->Close();
  if (!res) return;
  std::printf("benchmark, 1 s per test:");
  for (const auto& m : res->Tests) {
    std::printf(" %s %.0f MB/s%s", m.Test.c_str(), m.BytesPerSecond() / 1e6, m.Err ? " (failed)" : "");
    if (m.Test == bench::kRandRead || m.Test == bench::kRandWrite) std::printf(" %.0f IOPS", m.IOPS());
    std::printf(";");
  }
  std::printf("\n");
}

}  // namespace

int main() {
  auto target = t::BenchTarget::Make("PLATTERLY_CAPACITY_BENCH", 512, true);
  auto& dev = target->dev();
  const std::int64_t size = target->size();
  const int rounds = t::BenchRounds(5);

  t::Rounds r;
  // Stamps, as the job writes: a device that compresses or skips zeros
  // takes a fill byte at another speed.
  const auto stamps = [](std::span<std::uint8_t> b) { capacity::Stamps(b, 0x1234, 0); };
  r.Add("plain 4 MiB writes", size, [&] { return t::PlainWrites(dev, size, capacity::kChunk, stamps); });
  r.Add("plain 4 MiB reads", size, [&] { return t::PlainReads(dev, size, capacity::kChunk); });
  // The job's transfers in the job's order: a read right after the flush can
  // go at another speed than one after a pause.
  r.Add("plain writes, then reads", 2 * size, [&] {
    return t::PlainWrites(dev, size, capacity::kChunk, stamps) + t::PlainReads(dev, size, capacity::kChunk);
  });
  // The passes apart, from the time of the write pass's last progress event,
  // and the time inside the transfers.
  std::vector<double> write_pass, verify_pass, in_writes, in_flush, in_reads;
  r.Add("capacity test (both passes)", 2 * size, [&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto written = t0;
    t::TimedDisk timed(dev);
    const double s = t::Seconds([&] {
      auto res = capacity::Run({}, timed, size, 0, nullptr, [&](const capacity::Event& e) {
        if (e.Phase == capacity::Phase::kWrite) written = std::chrono::steady_clock::now();
      });
      if (!res || res->Good != size) {
        std::fprintf(stderr, "the capacity test did not find the whole target\n");
        std::exit(1);
      }
    });
    write_pass.push_back(std::chrono::duration<double>(written - t0).count());
    verify_pass.push_back(s - write_pass.back());
    in_writes.push_back(timed.writes);
    in_flush.push_back(timed.syncs);
    in_reads.push_back(timed.reads);
    return s;
  });
  std::printf("capacity_bench: %s, %d interleaved rounds, medians\n", target->label().c_str(), rounds);
  r.Run(rounds);
  r.Print(stdout);
  r.PrintRatio(stdout, "capacity test / (plain writes + plain reads)", "capacity test (both passes)",
               {"plain 4 MiB writes", "plain 4 MiB reads"});
  r.PrintRatio(stdout, "capacity test / plain writes, then reads", "capacity test (both passes)",
               {"plain writes, then reads"});
  std::printf("  (its write pass alone %.3f s, verify pass with the flush %.3f s; inside its writes %.3f s, "
              "its flush %.3f s, its reads %.3f s)\n",
              t::Median(write_pass), t::Median(verify_pass), t::Median(in_writes), t::Median(in_flush),
              t::Median(in_reads));
  PrintCPU(std::min<std::int64_t>(size, 256 * t::kBenchMiB));
  PrintBenchmark(dev, size);
  return 0;
}
