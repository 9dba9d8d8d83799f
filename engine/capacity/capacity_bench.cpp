// Speed of the capacity test beside the ceiling of the device it runs on:
// plain 4 MiB O_DIRECT writes of the whole device (with the flush) plus plain
// 4 MiB reads of it, the two passes' transfers without the job around them.
// Also the benchmark's sequential read beside plain 1 MiB reads, one request
// at a time as it measures. Run by hand (not part of the test suite):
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

#include "bench/bench.h"
#include "capacity/capacity.h"
#include "linux/rawdev.h"
#include "testing/blockdev/diskbench.h"

namespace {

namespace bench = platterly::bench;
namespace capacity = platterly::capacity;
namespace t = platterly::testing;

// The CPU alone: stamping a chunk, and stamping it and comparing it with a
// copy, as the two passes do per chunk. Bytes per second.
void PrintCPU(std::int64_t size) {
  t::BenchBuffer a(capacity::kChunk), b(capacity::kChunk);
  auto stamp = [&](std::span<std::uint8_t> buf, std::int64_t base) {
    for (std::int64_t s = 0; s < capacity::kChunk; s += capacity::kSector) {
      capacity::Stamp(buf.subspan(static_cast<std::size_t>(s)).first<capacity::kSector>(), 0x1234, base + s);
    }
  };
  const double s1 = t::Seconds([&] {
    for (std::int64_t off = 0; off < size; off += capacity::kChunk) stamp(a.span(), off);
  });
  stamp(b.span(), 0);
  int equal = 0;
  const double s2 = t::Seconds([&] {
    for (std::int64_t off = 0; off < size; off += capacity::kChunk) {
      stamp(a.span(), 0);
      equal += std::memcmp(a.span().data(), b.span().data(), a.span().size()) == 0;
    }
  });
  if (equal != (size + capacity::kChunk - 1) / capacity::kChunk) std::fprintf(stderr, "the stamps differ\n");
  std::printf("CPU alone: stamping %.0f MB/s, stamping and comparing %.0f MB/s\n",
              static_cast<double>(size) / s1 / 1e6, static_cast<double>(size) / s2 / 1e6);
}

}  // namespace

int main() {
  auto target = t::BenchTarget::Make("PLATTERLY_CAPACITY_BENCH", 512, true);
  auto& dev = target->dev();
  const std::int64_t size = target->size();
  const int rounds = t::BenchRounds(5);

  t::Rounds r;
  r.Add("plain 4 MiB writes", size, [&] { return t::PlainWrites(dev, size, capacity::kChunk); });
  r.Add("plain 4 MiB reads", size, [&] { return t::PlainReads(dev, size, capacity::kChunk); });
  r.Add("capacity test (both passes)", 2 * size, [&] {
    return t::Seconds([&] {
      auto res = capacity::Run({}, dev, size, 0, nullptr, nullptr);
      if (!res || res->Good != size) {
        std::fprintf(stderr, "the capacity test did not find the whole target\n");
        std::exit(1);
      }
    });
  });
  r.Add("plain 1 MiB reads", size, [&] { return t::PlainReads(dev, size, bench::kMiB); });
  r.Add("benchmark seq-read, 1 s (as the same bytes)", size, [&] {
    bench::PCG rng(1, 24301);
    bench::Config c;
    c.Size = size;
    c.BlockSize = dev.SectorSize();
    c.TestTime = std::chrono::seconds(1);
    auto res = bench::Run({}, dev, nullptr, nullptr, rng, nullptr, c);
    const auto m = res ? res->Get(bench::kSeqRead) : std::nullopt;
    if (!m || m->Err || m->BytesPerSecond() <= 0) {
      std::fprintf(stderr, "the benchmark's sequential read failed\n");
      std::exit(1);
    }
    return static_cast<double>(size) / m->BytesPerSecond();
  });
  std::printf("capacity_bench: %s, %d interleaved rounds, medians\n", target->label().c_str(), rounds);
  r.Run(rounds);
  r.Print(stdout);
  t::PrintRatio(stdout, "capacity test / (plain writes + plain reads)",
                r.Median("plain 4 MiB writes") + r.Median("plain 4 MiB reads"),
                r.Median("capacity test (both passes)"));
  t::PrintRatio(stdout, "benchmark seq-read / plain 1 MiB reads", r.Median("plain 1 MiB reads"),
                r.Median("benchmark seq-read, 1 s (as the same bytes)"));
  PrintCPU(std::min<std::int64_t>(size, 256 * t::kBenchMiB));
  return 0;
}
